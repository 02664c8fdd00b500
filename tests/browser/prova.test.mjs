// The FPS proof screen: the real program on the gaming PC fixture, on a clock 20 times faster (5 under
// the sanitizers), with the stand-in frame-capture program rendering the fixture's game faster on the Turbo's power
// plan. A run is started from the screen, followed round by round and ends "Comprovado" with both
// frame-time charts drawn; the picture is saved through the save dialog; the live FPS card measures.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, editMachine, editMachineState, env, launchBrowser, launchChromium, machineState,
  newMachine, screenshot, startProgram, test } from './lib.mjs';

let m, program, browser, page, url;
// One Chromium for the cases' windows of other sizes and densities: each case opens its own
// contexts and closes them at its end.
let outro;
const fecharJanelas = () => Promise.all(outro.contexts().map((c) => c.close()));

// A command of the program, as the page calls it.
async function ipc(nome, args = {}) {
  const u = new URL(url);
  const r = await fetch(u.origin + '/ipc/' + nome, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + u.hash.slice('#t='.length) },
    body: JSON.stringify(args),
  });
  assert.equal(r.status, 200, await r.clone().text());
  return r.json();
}

before(async () => {
  m = newMachine('gaming-pc');
  // The account may capture frames (no prompt); the game runs at 100 FPS, 130 on High performance.
  await editMachine(m.machine, (t) => t.replace(/"self":\s*\{/, '"self": {"groups": ["S-1-5-32-559"], ')
    .replace(/^\{/, '{\n  "captureSim": {"fps": 100, "fpsTurbo": 130},'));
  // The automatic mode stays out of the way (it would switch the Turbo on for the open game).
  const state = path.join(m.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Zantor', 'state');
  mkdirSync(state, { recursive: true });
  writeFileSync(path.join(state, 'zantor.json'), '{"enabled":false}');
  process.env.ZANTOR_SIM_CLOCK_SCALE = process.env.ZT_PROVA_ESCALA || '20';
  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  [browser, outro] = await Promise.all([launchBrowser(m.dir), launchChromium()]);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
});

after(async () => {
  if (browser) await browser.close();
  if (outro) await outro.close();
  if (program) assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  if (m) m.cleanup();
});

test('uma prova acelerada termina "Comprovado" com os dois gráficos desenhados', { guard: 270 }, async () => {
  await page.goto(url);
  await page.locator('nav button[data-area="prova"]').click();
  await page.getByRole('heading', { level: 1, name: 'Prova de FPS' }).waitFor();
  const jogo = page.getByRole('radio', { name: /^Valorant processo/ });
  await jogo.waitFor({ timeout: 30000 });
  assert.equal(await jogo.getAttribute('aria-checked'), 'true');
  await page.getByText('Leva cerca de', { exact: false }).waitFor();
  await screenshot(page, 'prova-escolha');

  await page.getByRole('button', { name: 'Iniciar prova' }).click();
  const fase = page.getByTestId('prova-fase');
  await page.locator('[data-testid="prova-fase"][data-fase="medindo"]').waitFor({ timeout: 60000 });
  await fase.getByText(/Rodada \d+ de 11/).waitFor();
  await screenshot(page, 'prova-andamento');

  const veredito = page.locator('[data-testid="prova-veredito"]');
  await veredito.waitFor({ timeout: 180000 });
  assert.equal(await veredito.getAttribute('data-veredito'), 'Comprovado');
  await veredito.getByRole('heading', { name: 'Ganho comprovado' }).waitFor();
  // Both charts are drawn: canvases with painted pixels.
  for (const id of ['grafico-antes', 'grafico-depois']) {
    const canvas = page.getByTestId(id).locator('canvas');
    await canvas.waitFor();
    const painted = await canvas.evaluate((c) => {
      const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < d.length; i += 4) if (d[i] !== 0) n++;
      return n;
    });
    assert.ok(painted > 500, `${id}: ${painted} pixels pintados`);
  }
  await page.getByRole('row', { name: /FPS médio/ }).waitFor();
  await screenshot(page, 'prova-resultado');
  await page.locator('#prova-graficos').scrollIntoViewIfNeeded();
  await screenshot(page, 'prova-graficos');
});

test('salvar a imagem do resultado pela janela de salvar', async () => {
  await editMachine(m.machine, (t) => {
    const doc = t.replace(/\n}\s*$/, '');
    const answer = JSON.stringify(['C:\\Users\\Gamer\\Documents\\prova.png']);
    return /"desktop":\s*\{/.test(doc)
      ? doc.replace(/"desktop":\s*\{/, `"desktop": {"saveAnswers": ${answer},`) + '\n}\n'
      : doc + `,\n  "desktop": {"saveAnswers": ${answer}}\n}\n`;
  });
  mkdirSync(path.join(m.machine, 'c', 'Users', 'Gamer', 'Documents'), { recursive: true });
  await page.getByRole('button', { name: 'Salvar imagem' }).click();
  await page.getByText('Imagem salva em C:\\Users\\Gamer\\Documents\\prova.png').waitFor({ timeout: 30000 });
  const png = readFileSync(path.join(m.machine, 'c', 'Users', 'Gamer', 'Documents', 'prova.png'));
  assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  // The name proposed in the dialog is the game's, not its executable's.
  assert.equal(machineState(m.machine).desktop.saveDialogs.at(-1).name, 'zantor-prova-Valorant.png');
});

// What the picture draws: every text and image put on a canvas that is not on the page, with the
// scale it is drawn at (the context's transform), its colour and font, and an image's drawn width.
async function gravarDesenhos(p = page) {
  await p.evaluate(() => {
    window.desenhos = [];
    const P = CanvasRenderingContext2D.prototype;
    const fillText = P.fillText;
    const drawImage = P.drawImage;
    P.fillText = function (t, x, y, ...resto) {
      if (!this.canvas.isConnected) {
        window.desenhos.push({ texto: String(t), x, y, largura: this.measureText(t).width, W: this.canvas.width,
          escala: this.getTransform().a, cor: this.fillStyle, font: this.font });
      }
      return fillText.call(this, t, x, y, ...resto);
    };
    P.drawImage = function (img, x, y, ...resto) {
      if (!this.canvas.isConnected) {
        window.desenhos.push({ imagem: true, x, y, largura: img.width, W: this.canvas.width, escala: this.getTransform().a,
          desenhada: resto.length >= 2 ? resto[0] : img.width });
      }
      return drawImage.call(this, img, x, y, ...resto);
    };
  });
}

async function salvarImagem(arquivo, p = page) {
  await editMachineState(m.machine, (s) => {
    s.desktop = s.desktop || {};
    s.desktop.saveAnswers = ['C:\\Users\\Gamer\\Documents\\' + arquivo];
  });
  await p.evaluate(() => { window.desenhos = []; });
  await p.getByRole('button', { name: 'Salvar imagem' }).click();
  await p.getByText('Imagem salva em C:\\Users\\Gamer\\Documents\\' + arquivo).waitFor({ timeout: 30000 });
  // Kept beside the screenshots, to be looked at.
  const png = readFileSync(path.join(m.machine, 'c', 'Users', 'Gamer', 'Documents', arquivo));
  mkdirSync(env.shots, { recursive: true });
  writeFileSync(path.join(env.shots, 'prova-' + arquivo), png);
  return p.evaluate(() => window.desenhos);
}

test('a imagem salva quebra as frases longas, nomeia cada gráfico e traz os números', async () => {
  const real = await ipc('prova_status');
  assert.equal(real.fase, 'pronto');
  const frase = 'Ainda NÃO comprovado: com poucas rodadas a variação normal entre partidas passa de 3%. Faça mais '
    + '2 rodada(s) sem Turbo e 0 com Turbo (mínimo 3 de cada).';
  const st = structuredClone(real);
  st.resultado.comparacao.frase = frase;
  st.resultado.comparacao.low1.pct = -0.04;  // rounds to zero from below: "+0,0%"
  await ipc('teste_evento', { nome: 'zantor:prova', dados: st });
  await page.getByText(frase).waitFor();
  await gravarDesenhos();

  const dentro = (d) => d.x >= 0 && d.x + d.largura <= d.W;
  for (const [arquivo, graficos] of [['imagem.png', 2], ['imagem-sem-graficos.png', 0]]) {
    if (!graficos) {
      st.resultado.grafico = null;
      await ipc('teste_evento', { nome: 'zantor:prova', dados: st });
      await page.getByText('Sem quadros suficientes para desenhar os gráficos.').waitFor();
    }
    const desenhos = await salvarImagem(arquivo);
    const textos = desenhos.filter((d) => !d.imagem);
    const imagens = desenhos.filter((d) => d.imagem);
    for (const d of desenhos) assert.ok(dentro(d), `${arquivo}: fora da imagem: ${JSON.stringify(d)}`);
    // The sentence whole, over several lines; the title whole.
    const corrido = textos.map((d) => d.texto).join(' ');
    assert.ok(corrido.includes(frase), `${arquivo}: ${corrido}`);
    assert.ok(corrido.includes('Prova de FPS · Valorant'), corrido);
    // The main figures, as the table shows them.
    const [antes, depois, mudanca] = await page.getByRole('row', { name: /FPS médio/ }).locator('td').allInnerTexts();
    const low = await page.getByRole('row', { name: /^1% low/ }).locator('td').allInnerTexts();
    assert.ok(low[2].startsWith('+0,0%'), low[2]);
    for (const t of ['FPS médio', '1% low', 'Travadas por minuto', 'Sem ajustes', 'Com Turbo', antes, depois,
      mudanca.split(' ')[0], '+0,0%']) {
      assert.ok(textos.some((d) => d.texto === t), `${arquivo}: sem "${t}"`);
    }
    // Each chart right under its own label.
    assert.equal(imagens.length, graficos);
    imagens.forEach((img, i) => {
      const rotulo = textos.filter((d) => d.y <= img.y && d.y > img.y - 40).pop();
      assert.equal(rotulo?.texto, i === 0 ? 'Sem ajustes' : 'Com Turbo', `${arquivo}: gráfico ${i}`);
    });
  }
});

test('numa tela de densidade 2 a imagem desenha o texto na escala dos gráficos, na cor do veredito', async () => {
  try {
    const contexto = await outro.newContext({ viewport: { width: 1200, height: 800 }, deviceScaleFactor: 2, locale: 'pt-BR' });
    const p = await contexto.newPage();
    p.on('pageerror', (e) => console.error('erro na página (densidade 2):', e.message));
    // The screen's first status answer comes back only after the event below, as on a busy
    // machine: it is older than the event and must not replace what the event showed.
    let soltarResposta;
    const respostaSolta = new Promise((r) => { soltarResposta = r; });
    await p.route(/\/ipc\/prova_status$/, async (route) => {
      const resposta = await route.fetch();
      await respostaSolta;
      await route.fulfill({ response: resposta });
    }, { times: 1 });
    await p.goto(url);
    // The screen is loaded when opened: its question is on the way before the event comes.
    const perguntou = p.waitForRequest(/\/ipc\/prova_status$/);
    await p.locator('nav button[data-area="prova"]').click();
    await perguntou;
    const respostaAtrasada = p.waitForResponse(/\/ipc\/prova_status$/);
    // The run's own result, turned into a loss.
    const st = structuredClone(await ipc('prova_status'));
    assert.equal(st.fase, 'pronto');
    st.resultado.comparacao.veredito = 'Piora';
    st.resultado.comparacao.frase = 'Piorou: o FPS médio caiu neste jogo com o Turbo.';
    await ipc('teste_evento', { nome: 'zantor:prova', dados: st });
    const veredito = p.locator('[data-testid="prova-veredito"][data-veredito="Piora"]');
    await veredito.getByRole('heading', { name: 'Piorou neste jogo' }).waitFor({ timeout: 30000 });
    soltarResposta();
    await respostaAtrasada;
    await p.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await p.getByRole('heading', { name: 'Piorou neste jogo' }).count(), 1,
      'a resposta atrasada do estado não desfaz o que o evento mostrou');
    for (const id of ['grafico-antes', 'grafico-depois']) await p.getByTestId(id).locator('canvas').waitFor();
    await gravarDesenhos(p);
    const desenhos = await salvarImagem('imagem-densidade-2.png', p);
    const textos = desenhos.filter((d) => !d.imagem);
    const imagens = desenhos.filter((d) => d.imagem);
    // Every text at the screen's scale, the charts pixel for pixel beside them.
    for (const d of desenhos) assert.equal(d.escala, 2, JSON.stringify(d));
    assert.equal(imagens.length, 2);
    for (const img of imagens) assert.equal(img.desenhada * img.escala, img.largura, JSON.stringify(img));
    const titulo = textos.find((d) => d.texto === 'Piorou neste jogo');
    assert.ok(titulo, textos.map((d) => d.texto).join(' | '));
    assert.match(titulo.font, /\b24px\b/);
    assert.equal(titulo.cor, '#ff6b6b', 'o título na cor de "Piorou", não na do ganho');
    assert.equal(textos[0].texto, 'Prova de FPS · Valorant');
    // The picture itself: twice the layout's width, as wide as the charts' own pixels allow.
    const png = readFileSync(path.join(m.machine, 'c', 'Users', 'Gamer', 'Documents', 'imagem-densidade-2.png'));
    const largura = png.readUInt32BE(16);
    assert.equal(largura, textos[0].W);
    assert.ok(largura >= Math.max(...imagens.map((i) => i.largura)) + 2 * 24 * 2, `${largura}`);
    await p.locator('#prova-graficos').scrollIntoViewIfNeeded();
    await screenshot(p, 'prova-densidade-2');
  } finally {
    await fecharJanelas();
    // The first window shows the run's result again.
    await ipc('teste_evento', { nome: 'zantor:prova', dados: await ipc('prova_status') });
  }
});

// The result at the window's default size, its smallest and 200 % zoom: beside a long sentence the
// verdict's two buttons go below it instead of squeezing it into a narrow column.
test('o veredito em 1200×800, 940×620 e 200 %: os botões descem quando falta lugar para a frase', async () => {
  const st = structuredClone(await ipc('prova_status'));
  assert.equal(st.fase, 'pronto');
  st.resultado.comparacao.frase = 'Ainda NÃO comprovado: com poucas rodadas a variação normal entre partidas passa de '
    + '3%. Faça mais 2 rodadas sem Turbo e 0 com Turbo (mínimo 3 de cada).';
  // One round of each side: the averages' line says so in the singular.
  st.resultado.antes = st.resultado.antes.slice(0, 1);
  st.resultado.depois = st.resultado.depois.slice(0, 1);
  try {
    for (const tamanho of [
      { nome: '1200x800', viewport: { width: 1200, height: 800 }, deviceScaleFactor: 1 },
      { nome: '940x620', viewport: { width: 940, height: 620 }, deviceScaleFactor: 1 },
      { nome: 'zoom200', viewport: { width: 600, height: 400 }, deviceScaleFactor: 2 },
    ]) {
      const contexto = await outro.newContext({ viewport: tamanho.viewport, deviceScaleFactor: tamanho.deviceScaleFactor,
        locale: 'pt-BR' });
      const p = await contexto.newPage();
      p.on('pageerror', (e) => console.error(`erro na página (${tamanho.nome}):`, e.message));
      await p.goto(url);
      await p.locator('nav button[data-area="prova"]').click();
      await p.locator('[data-testid="prova-veredito"]').waitFor({ timeout: 30000 });
      await ipc('teste_evento', { nome: 'zantor:prova', dados: st });
      const veredito = p.locator('[data-testid="prova-veredito"]');
      await veredito.getByText(st.resultado.comparacao.frase).waitFor();
      await p.getByText('Média de 1 rodada sem ajustes e 1 com Turbo.').waitFor();
      const caixas = await veredito.evaluate((el) => {
        const r = (s) => el.querySelector(s).getBoundingClientRect();
        const cs = getComputedStyle(el);
        return { texto: r('.verdict-text'), acoes: r('.verdict-actions'),
          dentro: el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) };
      });
      const lado = caixas.acoes.left >= caixas.texto.right;
      // Beside the sentence only while the sentence keeps most of the card; else below it.
      if (lado) assert.ok(caixas.texto.width >= 0.5 * caixas.dentro, `${tamanho.nome}: ${JSON.stringify(caixas)}`);
      else assert.ok(caixas.acoes.top >= caixas.texto.bottom - 1, `${tamanho.nome}: ${JSON.stringify(caixas)}`);
      if (tamanho.nome === 'zoom200') assert.ok(!lado, 'em 200 % os botões ficam abaixo da frase');
      await veredito.scrollIntoViewIfNeeded();
      await screenshot(p, `prova-veredito-${tamanho.nome}`);
      await contexto.close();
    }
  } finally {
    await fecharJanelas();
    await ipc('teste_evento', { nome: 'zantor:prova', dados: await ipc('prova_status') });
  }
});

test('uma Prova que falhou antes da primeira rodada diz que não começou', async () => {
  const st = structuredClone(await ipc('prova_status'));
  try {
    // Under its title the sentence begins with a capital, as the core wrote it or not.
    // and a full stop at its end; the title is not said again under it.
    const casos = [
      [0, 'A Prova não começou', 'O programa que mede os quadros terminou antes do primeiro quadro, com o código 1.',
        'O programa que mede os quadros terminou antes do primeiro quadro, com o código 1.'],
      [4, 'A Prova não terminou', 'captura curta demais (0 quadros; precisa de pelo menos 600, uns 20 s de jogo)',
        'Captura curta demais (0 quadros; precisa de pelo menos 600, uns 20 s de jogo).'],
      [0, 'A Prova não começou', 'permissão negada no aviso do Windows', 'Permissão negada no aviso do Windows.'],
      [0, 'A Prova não começou', 'O jogo fechou antes da primeira rodada. Abra o jogo e comece de novo.',
        'O jogo fechou antes da primeira rodada. Abra o jogo e comece de novo.'],
    ];
    for (const [rodada, titulo, erro, dito] of casos) {
      await ipc('teste_evento', { nome: 'zantor:prova', dados: { ...st, fase: 'erro', rodada, resultado: null, erro } });
      await page.getByText(titulo, { exact: true }).waitFor({ timeout: 30000 });
      assert.equal(await page.getByText(rodada ? 'A Prova não começou' : 'A Prova não terminou', { exact: true }).count(), 0);
      await page.getByTestId('prova-erro').getByText(dito, { exact: true }).waitFor();
      assert.equal(await page.getByText(titulo, { exact: true }).count(), 1);
      assert.ok(!/não começou|não terminou/.test(await page.getByTestId('prova-erro').innerText()), 'dito uma vez só');
      await screenshot(page, rodada ? 'prova-nao-terminou' : 'prova-nao-comecou');
    }
  } finally {
    await ipc('teste_evento', { nome: 'zantor:prova', dados: st });
  }
});

test('o FPS ao vivo mede o jogo aberto', { guard: 90 }, async () => {
  const card = page.locator('#fps-aovivo');
  await card.scrollIntoViewIfNeeded();
  await card.getByText('Desligado. Ligue para ver o FPS', { exact: false }).waitFor();
  await card.getByRole('switch', { name: 'FPS ao vivo' }).click();
  await page.locator('[data-testid="fps-aovivo"][data-estado="medindo"]').waitFor({ timeout: 60000 });
  const fps = await card.locator('.fps-number').innerText();
  assert.match(fps, /^\d+,\d$/);
  await card.getByText('Valorant', { exact: true }).waitFor();
  await screenshot(page, 'prova-fps-aovivo');
  // Back to a new run: the choice again.
  await page.getByRole('button', { name: 'Nova prova' }).click();
  await page.getByRole('button', { name: 'Iniciar prova' }).waitFor();
});

test('sem o medidor de quadros, o FPS ao vivo diz que ele falta, e não que falta permissão', async () => {
  const card = page.locator('#fps-aovivo');
  const programa = path.join(m.machine, 'c', 'Program Files', 'Zantor', 'PresentMon.exe');
  const guardado = readFileSync(programa);
  rmSync(programa);
  try {
    // The answer to "off" comes after the core's loop has already said "desligado" (a busy
    // machine): the page keeps what the loop said, not the answer's older reading.
    const desligado = page.locator('[data-testid="fps-aovivo"][data-estado="desligado"]');
    await page.route('**/ipc/fps_aovivo_definir', async (route) => {
      const resposta = await route.fetch();
      await desligado.waitFor({ timeout: 30000 }).catch(() => {});
      await route.fulfill({ response: resposta });
    }, { times: 1 });
    await card.getByRole('switch', { name: 'FPS ao vivo' }).click();  // off
    await desligado.waitFor({ timeout: 30000 });
    await card.locator('[role="switch"]:not([aria-busy])').waitFor();
    assert.equal(await desligado.count(), 1, 'a resposta atrasada não traz de volta a leitura de antes');
    await card.getByRole('switch', { name: 'FPS ao vivo' }).click();  // on again
    const falta = page.locator('[data-testid="fps-aovivo"][data-estado="sem-medidor"]');
    await falta.waitFor({ timeout: 30000 });
    // Many ticks later (the clock runs 20 times faster) it still says so, with nothing to retry.
    await new Promise((r) => setTimeout(r, 1500));
    await falta.waitFor({ timeout: 1000 });
    // What is missing, where it goes, where to get it and what copying it there asks; said once.
    await card.getByText('Falta o PresentMon.exe, o programa que mede os quadros, na pasta do Zantor '
      + '(C:\\Program Files\\Zantor).', { exact: true }).waitFor();
    await card.getByTestId('como-ter-presentmon').getByText('Baixe o PresentMon de graça na página de versões da Intel, '
      + 'github.com/GameTechDev/PresentMon/releases (o arquivo PresentMon-…-x64.exe), e copie-o para essa pasta com o '
      + 'nome PresentMon.exe. Como a pasta fica em Arquivos de Programas, o Windows pede a permissão de um '
      + 'administrador para copiar o arquivo para lá.').waitFor();
    assert.equal(await card.getByText(/falta o PresentMon/i).count(), 1, 'dito uma vez só');
    assert.equal(await card.getByText('gerado', { exact: false }).count(), 0);
    assert.equal(await card.getByText('Reinstale', { exact: false }).count(), 0);
    assert.equal(await card.getByText('Sem permissão', { exact: false }).count(), 0);
    assert.equal(await card.getByRole('button', { name: 'Tentar de novo' }).count(), 0);
    await card.scrollIntoViewIfNeeded();
    await screenshot(page, 'prova-fps-sem-medidor');
  } finally {
    writeFileSync(programa, guardado);
  }
});

// At 200 % (600×400 with scale 2) "Iniciar prova" lies below the first screenful. A standard
// account measures through the Windows prompt: while it is open the card says so; declined, the
// run's error comes into view with the focus; allowed, the verdict does.
test('em 200 %, o fim da Prova aparece na janela com o foco; o aviso do Windows é dito enquanto está aberto', { guard: 300 }, async () => {
  const grupos = machineState(m.machine).self.groups;
  // The live frame rate, left on by the tests above, would ask for the same prompt.
  await ipc('fps_aovivo_definir', { ligar: false });
  let p;
  try {
    // Nobody answers the prompt until the test does.
    await editMachineState(m.machine, (s) => {
      s.self.groups = [];
      s.promptPolicy = 'hang';
    });
    const contexto = await outro.newContext({ viewport: { width: 600, height: 400 }, deviceScaleFactor: 2, locale: 'pt-BR' });
    p = await contexto.newPage();
    p.on('pageerror', (e) => console.error('erro na página (200 %):', e.message));
    await p.goto(url);
    await p.locator('nav button[data-area="prova"]').click();
    await p.getByRole('radio', { name: /^Valorant processo/ }).waitFor({ timeout: 30000 });
    const iniciar = p.getByRole('button', { name: 'Iniciar prova' });
    // Its top within the window (a pixel's rounding aside).
    const dentro = (sel) => p.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return r.top >= -1 && r.top < innerHeight - 40 && r.height > 0;
    }, sel);
    const focado = () => p.evaluate(() => document.activeElement && document.activeElement.id);
    assert.equal(await dentro('.prova-start'), false, 'o botão fica abaixo da primeira tela');
    await iniciar.scrollIntoViewIfNeeded();
    await iniciar.click();
    const aviso = p.getByTestId('prova-aviso');
    await aviso.waitFor({ timeout: 30000 });
    assert.equal(await aviso.innerText(),
      'O Windows está pedindo permissão para medir os quadros: clique em “Sim” no aviso do Windows.');
    assert.equal(await p.getByText('Ligando a base', { exact: false }).count(), 0);
    await screenshot(p, 'prova-200-aviso');
    // Declined: the error, in view and with the focus.
    await editMachineState(m.machine, (s) => { s.promptPolicy = 'decline'; });
    await p.getByTestId('prova-erro').getByText('Permissão negada no aviso do Windows.', { exact: true })
      .waitFor({ timeout: 60000 });
    await p.waitForFunction(() => document.activeElement && document.activeElement.id === 'prova-fim');
    assert.equal(await dentro('#prova-fim'), true, 'o erro aparece na janela');
    assert.equal(await p.locator('#prova-fim').getByText('A Prova não começou', { exact: true }).count(), 1);
    await screenshot(p, 'prova-200-erro');

    // Allowed: the whole run, then its verdict in view with the focus.
    await editMachineState(m.machine, (s) => { s.promptPolicy = 'accept'; });
    await p.locator('#prova-fim').getByRole('button', { name: 'Fechar' }).click();
    await iniciar.scrollIntoViewIfNeeded();
    assert.equal(await dentro('#prova-jogo h2'), false, 'o começo da tela fica acima da janela');
    await iniciar.click();
    await p.locator('[data-testid="prova-veredito"]').waitFor({ timeout: 180000 });
    await p.waitForFunction(() => document.activeElement && document.activeElement.id === 'prova-fim');
    assert.equal(await focado(), 'prova-fim');
    assert.equal(await dentro('#prova-fim'), true, 'o veredito aparece na janela');
    await screenshot(p, 'prova-200-veredito');
    await contexto.close();
  } catch (e) {
    if (p) await screenshot(p, 'prova-200-falhou').catch(() => {});
    console.error('estado da Prova:', JSON.stringify(await ipc('prova_status')).slice(0, 400));
    throw e;
  } finally {
    await fecharJanelas();
    await editMachineState(m.machine, (s) => {
      s.self.groups = grupos;
      s.promptPolicy = 'accept';
    });
  }
});

// "Cancelar" while Windows' prompt for the measurer is open: the card says the run was cancelled
// and that "Não" closes the prompt, also after a change of screen. Answered "Não", the choice comes
// back with no error; answered "Sim" late, the copy opens and ends without starting the program
// that measures the frames.
test('“Cancelar” com o aviso do Windows aberto diz que a Prova foi cancelada e que “Não” fecha o aviso', { guard: 90 }, async () => {
  const grupos = machineState(m.machine).self.groups;
  await ipc('fps_aovivo_definir', { ligar: false });
  const medicoes = () => (machineState(m.machine).spawned || []).filter((x) => /PresentMon\.exe$/i.test(x.exe)).length;
  try {
    await editMachineState(m.machine, (s) => {
      s.self.groups = [];
      s.promptPolicy = 'hang';
    });
    await ipc('prova_clear');
    await page.goto('about:blank');
    await page.goto(url);
    await page.locator('nav button[data-area="prova"]').click();
    const iniciar = page.getByRole('button', { name: 'Iniciar prova' });
    const cancelada = page.getByTestId('prova-cancelada');
    const frase = 'A Prova foi cancelada, mas o aviso do Windows continua aberto: clique em “Não” nele para fechá-lo.';
    // From the keyboard: after each Enter the focus stays in the card that holds the run, never
    // at the page's end (where a second Enter would switch the live frame rate on).
    const focoNoAndamento = () => page.waitForFunction(() => !!document.activeElement.closest('#prova-andamento'));
    for (const resposta of ['decline', 'accept']) {
      await page.getByRole('radio', { name: /^Valorant processo/ }).waitFor({ timeout: 30000 });
      const antes = medicoes();
      await iniciar.focus();
      await page.keyboard.press('Enter');
      await page.getByTestId('prova-aviso').waitFor({ timeout: 30000 });
      await focoNoAndamento();
      await page.getByRole('button', { name: 'Cancelar' }).focus();
      await page.keyboard.press('Enter');
      await cancelada.waitFor({ timeout: 30000 });
      await focoNoAndamento();
      await page.keyboard.press('Enter');
      assert.equal((await ipc('fps_aovivo_get')).ligado, false, 'um segundo Enter não liga o FPS ao vivo');
      assert.equal(await cancelada.innerText(), frase);
      assert.equal(await page.getByTestId('prova-aviso').count(), 0, '“Sim” não é mais pedido');
      assert.equal(await page.getByRole('button', { name: 'Cancelar' }).isDisabled(), true);
      await page.getByTestId('prova-fase').getByText('Prova cancelada', { exact: true }).waitFor();
      if (resposta === 'decline') {
        await page.locator('#prova-andamento').scrollIntoViewIfNeeded();
        await screenshot(page, 'prova-cancelada-aviso-aberto');
        // Another screen and back: still said.
        await page.locator('nav button[data-area="otimizador"]').click();
        await page.locator('nav button[data-area="prova"]').click();
        await cancelada.waitFor({ timeout: 30000 });
        assert.equal(await cancelada.innerText(), frase);
      }
      await editMachineState(m.machine, (s) => { s.promptPolicy = resposta; });
      await iniciar.waitFor({ timeout: 60000 });
      assert.equal(await page.getByTestId('prova-erro').count(), 0, 'cancelada, não um erro');
      assert.equal(medicoes(), antes, 'nada foi medido');
      await editMachineState(m.machine, (s) => { s.promptPolicy = 'hang'; });
    }
  } catch (e) {
    await screenshot(page, 'prova-cancelada-falhou').catch(() => {});
    console.error('estado da Prova:', JSON.stringify(await ipc('prova_status')).slice(0, 400));
    throw e;
  } finally {
    await editMachineState(m.machine, (s) => {
      s.self.groups = grupos;
      s.promptPolicy = 'accept';
    });
  }
});

const SID = 'S-1-5-21-3623811015-3361044348-30300820-1001';

// The account in the group because of the program, as the elevated measurer leaves it.
async function contaNoGrupo(machine) {
  const state = path.join(machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Zantor', 'state');
  mkdirSync(state, { recursive: true });
  writeFileSync(path.join(state, 'grupo_desempenho.json'),
    JSON.stringify({ conta: 'PC-GAMER\\Gamer', grupo: 'S-1-5-32-559', desde: 1767268800 }));
  await editMachineState(machine, (s) => {
    s.localGroups = { 'S-1-5-32-559': ['S-1-5-21-1-2-3-1002', SID] };
  });
}

const AVISO_GRUPO = 'O Windows está pedindo permissão para tirar a sua conta do grupo: clique em “Sim” no aviso do Windows.';

test('a conta que o Zantor pôs no grupo “Usuários de log de desempenho” é dita, e sai dele pelo botão', { guard: 90 }, async () => {
  await contaNoGrupo(m.machine);
  await editMachineState(m.machine, (s) => { s.promptPolicy = 'hang'; });
  // The screen starts from its choice of game, not from an earlier run's end.
  await ipc('prova_clear');
  // Opened anew, the screen asks the machine.
  await page.goto('about:blank');
  await page.goto(url);
  await page.locator('nav button[data-area="prova"]').click();
  const card = page.locator('#grupo-desempenho');
  await card.waitFor({ timeout: 30000 });
  await card.getByText('PC-GAMER\\Gamer', { exact: true }).waitFor();
  await card.getByText('porque o Zantor a incluiu, em 01/01/2026,', { exact: false }).waitFor();
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, 'prova-grupo-desempenho');

  // With its prompt open the card says so, and offers no second removal, also once the screen was
  // left and opened again; the core refuses one asked all the same: one prompt only.
  const tirar = card.getByRole('button', { name: 'Tirar minha conta do grupo' });
  const prompts = machineState(m.machine).elevationPrompts || 0;
  await ipc('fps_aovivo_definir', { ligar: false });
  // From the keyboard: the focus stays in the card while its button waits for the prompt.
  await tirar.focus();
  await page.keyboard.press('Enter');
  const aviso = page.getByTestId('grupo-aviso');
  await aviso.waitFor({ timeout: 30000 });
  assert.equal(await aviso.innerText(), AVISO_GRUPO);
  await page.waitForFunction(() => !!document.activeElement.closest('#grupo-desempenho'));
  await page.keyboard.press('Enter');
  assert.equal((await ipc('fps_aovivo_get')).ligado, false, 'um segundo Enter não liga o FPS ao vivo');
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, 'prova-grupo-aviso-aberto');
  await page.locator('nav button[data-area="otimizador"]').click();
  await page.locator('nav button[data-area="prova"]').click();
  await aviso.waitFor({ timeout: 30000 });
  assert.equal(await aviso.innerText(), AVISO_GRUPO);
  assert.equal(await tirar.count(), 0, 'o botão não é oferecido de novo');
  assert.equal(await card.getByRole('button', { name: 'Tirando…' }).isDisabled(), true);
  const u = new URL(url);
  const segunda = await fetch(u.origin + '/ipc/prova_grupo_sair', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + u.hash.slice('#t='.length) },
    body: '{}',
  });
  assert.equal(segunda.status, 400);
  assert.equal(await segunda.json(),
    'o Zantor já está tirando a sua conta do grupo “Usuários de log de desempenho”: responda ao aviso do Windows');
  assert.equal(machineState(m.machine).elevationPrompts, prompts + 1, 'um aviso só');

  // Declined: said as a sentence, and the button is back.
  await editMachineState(m.machine, (s) => { s.promptPolicy = 'decline'; });
  await page.locator('.toast-text').getByText('Permissão negada no aviso do Windows.', { exact: true })
    .waitFor({ timeout: 30000 });
  await tirar.waitFor();
  assert.equal(await aviso.count(), 0);
  await screenshot(page, 'prova-grupo-negado');

  await editMachineState(m.machine, (s) => { s.promptPolicy = 'accept'; });
  await tirar.click();
  const saiu = page.getByTestId('grupo-desempenho').getByText('Sua conta saiu do grupo “Usuários de log de desempenho”');
  await saiu.waitFor({ timeout: 60000 });
  await saiu.scrollIntoViewIfNeeded();
  await screenshot(page, 'prova-grupo-desempenho-saiu');
  const depois = machineState(m.machine);
  assert.deepEqual(depois.localGroups['S-1-5-32-559'], ['S-1-5-21-1-2-3-1002']);
  assert.equal(depois.elevationPrompts > 0, true);
  // Nothing is left to undo: the screen says nothing more of it when opened again.
  await page.locator('nav button[data-area="otimizador"]').click();
  await page.locator('nav button[data-area="prova"]').click();
  await page.getByRole('heading', { level: 1, name: 'Prova de FPS' }).waitFor();
  await page.getByRole('button', { name: 'Iniciar prova' }).waitFor({ timeout: 30000 });
  assert.equal(await page.locator('#grupo-desempenho').count(), 0);
});

// "Sair" while the removal's prompt is open: the last words name that prompt and what a late "Sim"
// does. A program of its own, since this one ends.
test('“Sair” com o aviso de tirar a conta do grupo aberto diz que ele ficou aberto', async () => {
  const outra = newMachine('gaming-pc');
  let programa;
  try {
    await contaNoGrupo(outra.machine);
    await editMachineState(outra.machine, (s) => { s.promptPolicy = 'hang'; });
    dev(outra.machine, 'ipc', 'auto_set', '{"enabled":false}');
    programa = startProgram(env.harness, outra.machine);
    const endereco = (await programa.firstLine).slice('Zantor: '.length);
    const contexto = await outro.newContext({ viewport: { width: 1200, height: 800 }, locale: 'pt-BR' });
    const p = await contexto.newPage();
    p.on('pageerror', (e) => console.error('erro na página (Sair):', e.message));
    await p.goto(endereco);
    await p.locator('nav button[data-area="prova"]').click();
    // Clicked by the button's own click once it shows; if the notice does not come, the failure
    // says what the page showed instead.
    const tirar = p.getByRole('button', { name: 'Tirar minha conta do grupo' });
    await tirar.waitFor();
    await tirar.evaluate((b) => b.click());
    await p.getByTestId('grupo-aviso').waitFor({ timeout: 30000 }).catch(async (e) => {
      // What the page said instead: an error's toast, or the card (or the "saiu" banner) as it stood.
      const toasts = await p.locator('.toast-text').allTextContents();
      const cartao = await p.getByTestId('grupo-desempenho').allTextContents();
      throw new Error(`o aviso de tirar a conta do grupo não apareceu; avisos: ${JSON.stringify(toasts)}; `
        + `cartão: ${JSON.stringify(cartao)}; ${e.message}`);
    });
    dev(outra.machine, 'tray', 'click', 'quit');
    const fim = p.getByRole('alertdialog', { name: 'O Zantor foi encerrado' });
    await fim.waitFor({ timeout: 30000 });
    await fim.getByText('Um pedido de permissão do Windows para tirar a sua conta do grupo “Usuários de log de '
      + 'desempenho” ficou aberto: com Sim, ela sai do grupo.', { exact: true }).waitFor();
    await screenshot(p, 'prova-grupo-sair-com-aviso');
    await programa.exited;
    await contexto.close();
  } finally {
    if (programa) await programa.stop();
    await fecharJanelas();
    outra.cleanup();
  }
});
