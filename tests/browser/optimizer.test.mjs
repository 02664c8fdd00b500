// The real Linux program on a fixture machine, driven through its page in Chromium.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, env, launchBrowser, newMachine, screenshot, spills, startProgram, test } from './lib.mjs';

let m, program, browser, page, url;

const processes = () => JSON.parse(dev(m.machine, 'proc', 'list'));
const slack = () => processes().find((p) => p.name === 'slack.exe');

before(async () => {
  m = newMachine();
  // The fixture's running game would make the automatic mode switch the Turbo on by itself.
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  program = startProgram(env.zantor, m.machine);
  const line = await program.firstLine;
  assert.match(line, /^Zantor: http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{64}$/);
  url = line.slice('Zantor: '.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
});

after(async () => {
  if (browser) await browser.close();
  if (program) {
    const end = await program.stop();
    assert.equal(end.code, 0, 'o programa termina em ordem');
  }
  if (m) m.cleanup();
});

test('a página carrega e lista os perfis embutidos', { guard: 90 }, async () => {
  const stateCalls = [];
  const scripts = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/ipc/opt_state')) stateCalls.push(r.url());
    if (r.resourceType() === 'script') scripts.push(r.url());
  });
  await page.goto(url);
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
  await page.getByText('Turbo desligado:').waitFor();
  // The first script, then the shell with the first screen and the code they share; no other
  // screen's file until it is opened. The optimizer's state asked for once per load, even with the
  // automatic mode's status arriving on the event stream.
  await page.waitForTimeout(500);
  const nomes = scripts.map((u) => new URL(u).pathname);
  assert.equal(nomes[0], '/inicio.js', nomes.join(', '));
  assert.ok(nomes.every((n) => /^\/(inicio|app-[\w-]+|chunk-[\w-]+)\.js$/.test(n)), nomes.join(', '));
  assert.equal(stateCalls.length, 1);
  const turbo = page.getByRole('group', { name: 'Modos do Turbo' });
  for (const name of ['Competitivo', 'Jogo + Live', 'Dia a dia']) {
    await turbo.getByRole('button', { name: 'Ligar ' + name }).waitFor();
  }
  const builtins = page.getByRole('group', { name: 'Perfis embutidos' }).getByRole('button');
  assert.deepEqual(await builtins.allInnerTexts(), ['Competitivo', 'Jogo + Live', 'Dia a dia']);
  await screenshot(page, 'otimizador');
  // Another screen's script, and the other screens' style, come when it is first opened.
  const css = [];
  page.on('request', (r) => { if (r.resourceType() === 'stylesheet') css.push(new URL(r.url()).pathname); });
  await page.locator('nav button[data-area="diagnostico"]').click();
  await page.getByTestId('diag-contagem').waitFor({ timeout: 60000 });
  assert.ok(scripts.some((u) => /\/diagnostico-[\w-]+\.js$/.test(u)), scripts.join(', '));
  assert.deepEqual(css, ['/telas.css']);
  await page.locator('nav button[data-area="otimizador"]').click();
  await page.getByText('Turbo desligado:').waitFor();
});

test('simula o perfil competitivo', async () => {
  await page.getByRole('group', { name: 'Perfis embutidos' }).getByRole('button', { name: 'Competitivo' }).click();
  const row = page.locator('li[data-profile="competitivo"]');
  await row.getByRole('button', { name: 'Simular' }).click();
  const plan = page.locator('#plano');
  await plan.getByText('Simulação', { exact: true }).waitFor();
  // The simulation opens the plan; each group's rows are built when the group is opened.
  assert.equal(await plan.locator('tr.item').count(), 0);
  await plan.locator('.plan-group[data-group="Slack"] .plan-group-head').click();
  assert.ok((await plan.locator('tr.item').count()) > 0, 'o plano tem itens');
  await plan.locator('tr.item[data-key^="proc|A-PROC-PRIORITY|5980:"]').getByText('baixa', { exact: true }).waitFor();
  await page.getByText('Simulação de Competitivo pronta.').waitFor();
  await plan.scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-simulacao');
});

test('ativa o perfil: os processos da máquina mudam', async () => {
  const before = slack();
  await page.locator('li[data-profile="competitivo"]').getByRole('button', { name: 'Ativar' }).click();
  await page.getByTestId('perfil-ativo').getByText('Competitivo', { exact: true }).waitFor();
  await page.locator('#plano').getByText('Em vigor', { exact: true }).first().waitFor();
  const after = slack();
  assert.notDeepEqual(
    [after.priorityClass, after.ecoQos, after.memoryPriority, after.cpuSets],
    [before.priorityClass, before.ecoQos, before.memoryPriority, before.cpuSets],
    'o Slack foi para trás');
  // What changed, in words, grouped by program.
  const group = page.locator('#pendentes li.change-group[data-group="Slack"]');
  const line = group.locator('li.change-line').filter({ hasText: 'prioridade do processador:' });
  assert.equal(await line.innerText().then((t) => t.replace(/\s+/g, ' ').replace(/ Desfazer$/, '')),
    'prioridade do processador: baixa — era normal');
  await group.getByText('modo de eficiência:').waitFor();
  const shown = await page.locator('#pendentes').innerText();
  for (const raw of ['class', 'controlMask', 'memoryPriority', 'A-PROC', 'competitivo']) {
    assert.ok(!shown.includes(raw), `sem "${raw}" na tela`);
  }
  await page.locator('#pendentes').scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-ativo');
});

test('cada mudança tem o seu Desfazer', async () => {
  const group = page.locator('#pendentes li.change-group[data-group="Slack"]');
  const line = group.locator('li.change-line').filter({ hasText: 'prioridade de memória:' });
  await line.getByRole('button', { name: 'Desfazer' }).click();
  await page.getByText('Slack: prioridade de memória desfeita.').waitFor();
  await line.waitFor({ state: 'detached' });
  assert.equal(slack().memoryPriority, 5, 'a memória do Slack voltou ao normal');
  assert.equal(slack().priorityClass, 64, 'o resto continua');
  // The processes of a program, each with its own undo, one click deeper.
  await group.getByRole('button', { name: 'Ver processos' }).click();
  await group.locator('.process-row').first().getByText('slack.exe (5980)').waitFor();
  await screenshot(page, 'otimizador-desfazer');
});

test('os itens de energia, mouse e Game Bar mostram o estado de agora e o alvo', async () => {
  const plan = page.locator('#plano');
  await plan.locator('.plan-group[data-group="Energia"] .plan-group-head').click();
  const mouse = plan.locator('tr.item[data-key="latency|A-MOUSE-ACCEL-OFF"]');
  await mouse.getByText('aceleração desligada (1:1)').first().waitFor();
  await mouse.getByText('aceleração ligada (6, 10, 1)').waitFor();  // before the change
  await plan.locator('tr.item[data-key="power|A-PWR-PLAN"]').getByText('Alto desempenho').first().waitFor();
  await plan.locator('tr.item[data-key="latency|A-GAMEDVR-OFF"]').getByText('gravação desligada').first().waitFor();
  const power = JSON.parse(dev(m.machine, 'power', 'list'));
  assert.equal(power.find((p) => p.active).name, 'Alto desempenho');
  await plan.locator('tr.item[data-key="latency|A-PWR-LATENCY"]').scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-energia');
});

// Each count of the plan's summary agrees with its word: "1 item", "1 desligado", "2 desligados".
async function summaryAgrees() {
  const forms = [['item', 'itens'], ['desligado', 'desligados'], ['ignorado', 'ignorados'], ['mudaria algo', 'mudariam algo']];
  const subtitle = await page.locator('#plano .card-sub').innerText();
  const parts = subtitle.split(/[,:;.] ?/).map((t) => t.trim()).filter((t) => /^\d+ /.test(t));
  assert.ok(parts.length >= 3, subtitle);
  for (const text of parts) {
    const [, n, words] = /^(\d+) (.*)$/.exec(text);
    const form = forms.find((f) => f.includes(words));
    if (form) assert.equal(words, Number(n) === 1 ? form[0] : form[1], text);
  }
}

test('desliga e religa um item pelo interruptor', async () => {
  await summaryAgrees();
  const row = page.locator('#plano tr.item').filter({ has: page.locator('[role="switch"][aria-checked="true"]') }).first();
  const key = await row.getAttribute('data-key');
  const sw = page.locator(`#plano tr.item[data-key="${key}"] [role="switch"]`);
  await sw.click();
  await page.waitForFunction((k) => {
    const el = document.querySelector(`#plano tr.item[data-key="${CSS.escape(k)}"] [role="switch"]`);
    return el && el.getAttribute('aria-checked') === 'false' && !el.disabled;
  }, key);
  await summaryAgrees();
  await sw.click();
  await page.waitForFunction((k) => {
    const el = document.querySelector(`#plano tr.item[data-key="${CSS.escape(k)}"] [role="switch"]`);
    return el && el.getAttribute('aria-checked') === 'true';
  }, key);
});

test('o diário fica um clique abaixo, com os eventos em palavras', async () => {
  const journal = page.locator('#diario');
  assert.equal(await journal.locator('.journal').count(), 0);
  await journal.getByRole('button', { name: 'Ver o diário' }).click();
  await journal.getByText('Perfil ligado', { exact: true }).first().waitFor();
  await journal.getByText('Aplicado', { exact: true }).first().waitFor();
  const text = await journal.locator('.journal').innerText();
  for (const raw of ['profile-activate', 'A-PROC-PRIORITY', 'controlMask']) {
    assert.ok(!text.includes(raw), `sem "${raw}" no diário`);
  }
  // The store's record numbers stay in the line's title.
  assert.doesNotMatch(text, /snapshot \d+/);
  await journal.locator('[title^="aplicado (snapshot "]').first().waitFor();
  await journal.scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-diario');
  await journal.getByRole('button', { name: 'Ocultar' }).click();
});

test('Reverter tudo desfaz as alterações', async () => {
  const pending = page.locator('#pendentes');
  await pending.getByRole('button', { name: 'Reverter tudo' }).click();
  await pending.getByRole('button', { name: 'Confirmar' }).click();
  await pending.getByText('Nenhuma alteração do Zantor está em vigor.').waitFor();
  await page.getByRole('status').getByText(/^\d+ alteraç(ão revertida|ões revertidas)\.$/).waitFor();
  await page.getByTestId('perfil-ativo').getByText('nenhum', { exact: true }).waitFor();
  // With nothing in force, the page does not claim it reverted anything.
  await pending.getByRole('button', { name: 'Reverter tudo' }).click();
  await pending.getByRole('button', { name: 'Confirmar' }).click();
  await page.getByRole('status').getByText('Nada a reverter: nenhuma alteração estava em vigor.').waitFor();
  const s = slack();
  assert.equal(s.priorityClass, 32);
  assert.equal(s.memoryPriority, 5);
  await screenshot(page, 'otimizador-revertido');
});

test('Limpar arquivos temporários apaga só o que tem mais de 24 horas e diz o que liberou', async () => {
  const temp = path.join(m.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Temp');
  const old = new Date(Date.now() - 3 * 24 * 3600 * 1000);
  const put = (rel, bytes, when) => {
    const p = path.join(temp, rel);
    mkdirSync(path.dirname(p), { recursive: true });
    writeFileSync(p, Buffer.alloc(bytes, 120));
    if (when) utimesSync(p, when, when);
  };
  put('instalador.tmp', 2 * 1048576, old);
  put(path.join('cache', 'a.bin'), 10, old);
  utimesSync(path.join(temp, 'cache'), old, old);
  put('recente.log', 10, null);

  const card = page.locator('#limpeza');
  await card.scrollIntoViewIfNeeded();
  await card.getByRole('button', { name: 'Limpar arquivos temporários' }).click();
  await card.getByRole('button', { name: 'Confirmar' }).click();
  const result = page.getByTestId('limpeza-resultado');
  await result.waitFor();
  assert.match(await result.innerText(), /ITENS APAGADOS\s+3/i);
  assert.match(await result.innerText(), /2 MB/);
  await page.getByText('Limpeza concluída: 3 itens apagados.').waitFor();
  assert.deepEqual(readdirSync(temp).sort(), ['recente.log']);
  assert.ok(!existsSync(path.join(temp, 'cache')));
  await screenshot(page, 'otimizador-limpeza');
});

// The core's sentence as a sentence: a capital and a full stop.
test('o erro do núcleo chega à tela em português, como uma frase', async () => {
  const field = page.getByLabel('Arquivo de perfis (.toml ou .json)');
  const refused = page.getByRole('alert').getByText('Selecione um arquivo .toml ou .json com caminho absoluto.', { exact: true });
  // Enter in the field loads the file as the button does.
  await field.fill('perfis.toml');
  await field.press('Enter');
  await refused.waitFor();
  await page.getByRole('alert').filter({ hasText: 'selecione um arquivo .toml ou .json' }).getByRole('button', { name: 'Fechar aviso' }).click();
  await refused.waitFor({ state: 'detached' });
  await field.fill('perfis.toml');
  await page.getByRole('button', { name: 'Carregar arquivo' }).click();
  await refused.waitFor();
  await screenshot(page, 'otimizador-erro');
});

test('cada área tem sua tela, e as que ainda não existem dizem isso', async () => {
  // Every area has its screen now; the live frame rate sits on the monitor's too.
  await page.locator('nav button[data-area="monitor"]').click();
  await page.locator('[data-testid="monitor"]').first().waitFor();
  await page.locator('#fps-aovivo').getByRole('switch', { name: 'FPS ao vivo' }).waitFor();
  await screenshot(page, 'monitor');
  await page.locator('nav button[data-area="prova"]').click();
  await page.getByRole('heading', { name: 'Escolha o jogo' }).waitFor();
  await page.locator('nav button[data-area="restaurar"]').click();
  await page.getByRole('heading', { name: 'Fora do padrão do Windows' }).waitFor();
  await page.locator('nav button[data-area="ferramentas"]').click();
  await page.getByRole('region', { name: 'Rede', exact: true }).waitFor();
  assert.equal(await page.getByText('Esta área ainda não está disponível nesta versão do Zantor.').count(), 0);
  // Keyboard: the arrow keys walk the navigation and Enter opens the area.
  await page.locator('nav button[data-area="configuracoes"]').focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
});

test('na menor janela (940 × 620) nada passa da borda', async () => {
  await page.setViewportSize({ width: 940, height: 620 });
  try {
    const ready = { otimizador: '#plano', diagnostico: '[data-testid="diag-contagem"]',
      configuracoes: '[data-testid="intervalo-atual"]', monitor: '.main h1' };
    for (const [area, shown] of Object.entries(ready)) {
      await page.locator(`nav button[data-area="${area}"]`).click();
      await page.locator(shown).first().waitFor();
      await screenshot(page, `minima-${area}`);
      assert.deepEqual(await page.evaluate(spills), [], area);
    }
  } finally {
    await page.setViewportSize({ width: 1200, height: 800 });
  }
});

test('sem a chave no endereço a página não fala com o núcleo', async () => {
  const other = await browser.newPage();
  const resp = await other.goto(url.replace(/#.*$/, ''));
  assert.equal(resp.status(), 200);
  await other.getByText('Abra o Zantor pelo próprio programa').waitFor();
  // The page's own origin without the secret is refused.
  const status = await other.evaluate(async () => (await fetch('/ipc/opt_state', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).status);
  assert.equal(status, 403);
  await other.close();
});
