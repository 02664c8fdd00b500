// The page as a player meets it: at the window's default size (1200 × 800), at the smallest one
// (940 × 620) and at 200 % zoom every visible control takes its own click and nothing scrolls
// sideways; the keyboard keeps its place; notices end on their own and never cover the control
// just used; the live view's interval is one setting; and the texts use the players' names.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, env, ipcAt, launchChromium, newMachine, screenshot, spills, startProgram, test,
  withWindow } from './lib.mjs';

let m, program, browser, url, ipc;

async function start() {
  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  ipc = ipcAt(url);
}

before(async () => {
  m = newMachine();
  // The fixture's running game would make the automatic mode switch the Turbo by itself.
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  // One setting a tweak pack changed, for the restore screen.
  dev(m.machine, 'reg', 'set', 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\PriorityControl', 'Win32PrioritySeparation',
    'REG_DWORD', '26');
  await start();
  // The Turbo on: the optimizer's screen then holds every kind of control it has.
  await ipc('turbo_on', { mode: 'competitivo' });
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0);
  if (m) m.cleanup();
});

const SIZES = [
  { name: '1200x800', viewport: { width: 1200, height: 800 }, deviceScaleFactor: 1 },
  { name: '940x620', viewport: { width: 940, height: 620 }, deviceScaleFactor: 1 },
  // 200 % zoom of the default window: half the CSS pixels, twice the device pixels.
  { name: 'zoom200', viewport: { width: 600, height: 400 }, deviceScaleFactor: 2 },
];

// A window of that size of its own for fn(page), closed after it.
const withPage = (size, fn) => withWindow(browser, size, fn);

// Each area, with what shows that its screen is ready, and what to open on it.
const SCREENS = [
  { area: 'otimizador', ready: '[data-testid="perfil-ativo"]', open: async (page) => {
    await page.locator('#plano').getByRole('button', { name: 'Ver o plano completo' }).click();
    await page.locator('#plano .plan-group[data-group="Slack"] .plan-group-head').click();
    await page.locator('#plano tr.item').first().waitFor();
    await page.locator('#diario').getByRole('button', { name: 'Ver o diário' }).click();
    await page.locator('#diario .journal').waitFor();
  } },
  { area: 'diagnostico', ready: '[data-testid="diag-contagem"]' },
  { area: 'monitor', ready: '[data-testid="fig-cpu"]' },
  { area: 'ferramentas', ready: '[data-testid="gpu-jogo"]' },
  { area: 'restaurar', ready: '#alteracoes li.restore-item' },
  { area: 'prova', ready: '.game-list' },
  { area: 'configuracoes', ready: '[data-testid="intervalo-atual"]:has-text("Uma leitura")' },
];

// Every visible control of the screen, brought into view one by one: the element at its centre
// must be the control itself (nothing lies over it), and a control inside a card must lie inside
// that card. Answers what failed. Notices are set aside while it looks.
function controlsTakeTheirClicks() {
  const name = (el) => {
    const text = (el.getAttribute('aria-label') || el.textContent || el.getAttribute('placeholder') || '').trim();
    return `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? '.' + el.className.split(' ').join('.') : ''} "${text.slice(0, 40)}"`;
  };
  const toasts = document.querySelector('.toasts');
  if (toasts) toasts.style.visibility = 'hidden';
  const wrong = [];
  const controls = [...document.querySelectorAll('#app button, #app select, #app input, #app summary, #app [role="switch"]')];
  for (const el of new Set(controls)) {
    if (!el.isConnected || el.getClientRects().length === 0 || getComputedStyle(el).visibility === 'hidden') continue;
    el.scrollIntoView({ block: 'center', inline: 'center' });
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !(hit === el || el.contains(hit))) {
      wrong.push(`${name(el)} está coberto por ${hit ? name(hit) : 'nada'}`);
      continue;
    }
    const card = el.closest('.card');
    if (card) {
      const c = card.getBoundingClientRect();
      if (r.left < c.left - 1 || r.right > c.right + 1 || r.top < c.top - 1 || r.bottom > c.bottom + 1) {
        wrong.push(`${name(el)} sai do cartão ${card.getAttribute('aria-label') || card.id}`);
      }
    }
  }
  if (toasts) toasts.style.visibility = '';
  return wrong;
}

// The whole screen in one picture: the content area grows to its full height for the shot.
async function screenshotWhole(page, name) {
  const grow = (on) => {
    for (const el of [document.documentElement, document.body, document.getElementById('app'),
      document.querySelector('.shell'), document.querySelector('.main')]) {
      el.style.height = on ? 'auto' : '';
      el.style.minHeight = on ? '100vh' : '';
      el.style.overflow = on ? 'visible' : '';
    }
  };
  await page.evaluate(grow, true);
  await page.screenshot({ path: `${env.shots}/${name}.png`, fullPage: true });
  await page.evaluate(grow, false);
}

// A ctest entry runs one part of this file (ZT_PAGINA_PARTE: a size's name, or "resto" and
// "resto2" for the other cases, in two halves); with none set, all of it.
const PARTE = process.env.ZT_PAGINA_PARTE || '';
if (PARTE && !['resto', 'resto2'].includes(PARTE) && !SIZES.some((s) => s.name === PARTE)) {
  throw new Error(`parte desconhecida: ${PARTE}`);
}
const resto = (...args) => (!PARTE || PARTE === 'resto') && test(...args);
const resto2 = (...args) => (!PARTE || PARTE === 'resto2') && test(...args);

for (const size of SIZES.filter((s) => !PARTE || PARTE === s.name)) {
  test(`em ${size.name}: cada controle visível recebe o seu clique e nada rola de lado`, { guard: 90 }, async () => {
    await withPage(size, async (page) => {
      await page.goto(url);
      for (const s of SCREENS) {
        await page.locator(`nav button[data-area="${s.area}"]`).click();
        await page.locator(s.ready).first().waitFor({ timeout: 30000 });
        if (s.open) await s.open(page);
        assert.deepEqual(await page.evaluate(controlsTakeTheirClicks), [], `${s.area} em ${size.name}`);
        assert.deepEqual(await page.evaluate(spills), [], `${s.area} em ${size.name}`);
        await page.locator('.main').evaluate((el) => { el.scrollTop = 0; });
        await screenshot(page, `pagina-${size.name}-${s.area}`);
        await screenshotWhole(page, `pagina-${size.name}-${s.area}-inteira`);
      }
    });
  });
}

// An element and what it holds as plain data (tags, attributes, text), for comparing two drawings
// of the same markup; run in the page. `disabled` and an empty class are left out.
function markup(selector) {
  const walk = (el) => ({
    tag: el.tagName.toLowerCase(),
    attrs: [...el.attributes].filter((a) => a.name !== 'disabled' && !(a.name === 'class' && a.value === ''))
      .map((a) => `${a.name}=${a.value}`).sort(),
    children: [...el.childNodes].map((n) => (n.nodeType === Node.ELEMENT_NODE ? walk(n)
      : n.nodeType === Node.TEXT_NODE ? n.textContent.trim() : '')).filter((c) => c !== ''),
  });
  return walk(document.querySelector(selector));
}

resto('antes dos scripts, a janela já mostra a navegação que eles desenham', async () => {
  await withPage(SIZES[0], async (page) => {
    // The page's own HTML alone: its script never comes.
    const noScript = (r) => r.abort();
    await page.route('**/inicio.js', noScript);
    await page.goto(url);
    const early = await page.evaluate(markup, 'nav');
    const title = await page.locator('header.top h1').innerText();
    assert.ok(await page.locator('nav button').evaluateAll((bs) => bs.length > 0 && bs.every((b) => b.disabled)),
      'os botões esperam os scripts');
    await page.unroute('**/inicio.js', noScript);
    await page.goto('about:blank');
    await page.goto(url);
    await page.locator('header.top .top-sub').waitFor();
    assert.deepEqual(early, await page.evaluate(markup, 'nav'));
    assert.equal(title, await page.locator('header.top h1').innerText());
  });
});

// The element that has the focus, by its role and name.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return el && el !== document.body ? `${el.getAttribute('role') || el.tagName.toLowerCase()}: ${(el.getAttribute('aria-label') || el.textContent).trim()}` : 'a página';
});

resto('teclado: o foco fica no botão enquanto ele trabalha e depois dele', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.locator('nav button[data-area="restaurar"]').click();
    const reread = page.getByRole('button', { name: 'Ler de novo' });
    await reread.focus();
    await page.keyboard.press('Enter');
    await page.locator('#alteracoes button[aria-busy="false"]', { hasText: 'Ler de novo' }).waitFor();
    await page.waitForTimeout(100);
    assert.equal(await focused(page), 'button: Ler de novo');

    // A change whose line goes away with its undo: the focus goes to the next one.
    await page.locator('nav button[data-area="otimizador"]').click();
    const group = page.locator('#pendentes li.change-group[data-group="Slack"]');
    const line = group.locator('li.change-line').filter({ hasText: 'prioridade de memória:' });
    await line.getByRole('button', { name: 'Desfazer' }).focus();
    await page.keyboard.press('Enter');
    await line.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.ok(await page.evaluate(() => !!document.activeElement.closest('#pendentes')), await focused(page));
    assert.equal(await focused(page), 'button: Desfazer');
  });
});

resto('teclado: Esc cancela as confirmações e devolve o foco', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    const pending = page.locator('#pendentes');
    await pending.getByRole('button', { name: 'Reverter tudo' }).focus();
    await page.keyboard.press('Enter');
    await pending.getByRole('group', { name: /Desfazer todas as alterações/ }).waitFor();
    assert.equal(await focused(page), 'button: Confirmar');
    await page.keyboard.press('Escape');
    await pending.getByRole('group').waitFor({ state: 'detached' });
    assert.equal(await focused(page), 'button: Reverter tudo');
    // The profile is still on: nothing was reverted.
    await page.getByTestId('perfil-ativo').getByText('Competitivo', { exact: true }).waitFor();

    await page.locator('nav button[data-area="restaurar"]').click();
    const apply = page.getByRole('button', { name: 'Restaurar selecionados' });
    await apply.focus();
    await page.keyboard.press('Enter');
    await page.getByRole('group', { name: 'Confirmar a restauração' }).waitFor();
    assert.equal(await focused(page), 'button: Confirmar e restaurar');
    await page.keyboard.press('Escape');
    await page.getByRole('group', { name: 'Confirmar a restauração' }).waitFor({ state: 'detached' });
    assert.equal(await focused(page), 'button: Restaurar selecionados');
  });
});

resto('teclado: as setas andam dentro de um grupo de opções, e o Tab sai dele', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.locator('nav button[data-area="configuracoes"]').click();
    const group = page.getByRole('radiogroup', { name: 'Intervalo do monitor ao vivo' });
    await group.getByRole('radio', { name: '2 s' }).and(page.locator('[aria-checked="true"]')).waitFor();
    await group.getByRole('radio', { name: '2 s' }).focus();
    await page.keyboard.press('ArrowRight');
    await group.getByRole('radio', { name: '5 s' }).and(page.locator('[aria-checked="true"]')).waitFor();
    assert.equal(await focused(page), 'radio: 5 s');
    await page.keyboard.press('ArrowLeft');
    await group.getByRole('radio', { name: '2 s' }).and(page.locator('[aria-checked="true"]')).waitFor();
    assert.equal(await focused(page), 'radio: 2 s');
    assert.equal(await ipc('get_poll_interval'), 2000);
    // One stop for Tab: the next one is outside the group.
    await page.keyboard.press('Tab');
    assert.ok(await group.evaluate((g) => !g.contains(document.activeElement)), await focused(page));
  });
});

resto('avisos: somem sozinhos, no máximo três, e nunca sobre o controle usado', async () => {
  await withPage(SIZES[1], async (page) => {
    await page.clock.install();
    await page.goto(url);
    await page.locator('nav button[data-area="configuracoes"]').click();
    const field = page.getByLabel(/Nome do executável/);
    const add = page.locator('#jogos').getByRole('button', { name: 'Adicionar' });
    // The button near the window's bottom right corner, where the notices go.
    await field.fill('../x.exe');
    await page.locator('.main').evaluate((main, sel) => {
      const b = document.querySelector(sel).getBoundingClientRect();
      main.scrollTop += b.bottom - (innerHeight - 40);
    }, '#jogos .field-row button');
    await add.click();
    const alert = page.getByRole('alert');
    await alert.first().waitFor();
    const covered = await add.evaluate((b) => {
      const r = b.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return hit === b || b.contains(hit) ? null : (hit && hit.className) || 'nada';
    });
    assert.equal(covered, null, 'o aviso cobre o botão Adicionar');
    await screenshot(page, 'pagina-aviso-fora-do-botao');
    for (let i = 0; i < 4; i++) await add.click();
    await page.waitForFunction(() => document.querySelectorAll('.toast').length === 3);
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.toast').count(), 3);
    // Errors end on their own, a little after answers would.
    await page.clock.fastForward(5000);
    assert.equal(await page.locator('.toast').count(), 3);
    await page.clock.fastForward(5000);
    await page.locator('.toast').first().waitFor({ state: 'detached' });
    // A notice does not follow the player to another screen.
    await add.click();
    await alert.first().waitFor();
    await page.locator('nav button[data-area="otimizador"]').click();
    await page.locator('.toast').first().waitFor({ state: 'detached' });
  });
});

// WCAG contrast of two CSS colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

resto('contraste: texto secundário 4,5:1 nos cartões, bordas dos campos 3:1', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.locator('nav button[data-area="configuracoes"]').click();
    const input = page.getByLabel(/Nome do executável/);
    await input.waitFor();
    const colours = await page.evaluate(() => {
      const card = document.querySelector('#jogos');
      const dim = card.querySelector('.card-sub');
      const field = document.querySelector('#padrao-jogo');
      const cs = (el) => getComputedStyle(el);
      return { card: cs(card).backgroundColor, dim: cs(dim).color, border: cs(field).borderTopColor,
        placeholder: getComputedStyle(field, '::placeholder').color };
    });
    assert.ok(contrast(colours.dim, colours.card) >= 4.5, `texto secundário ${contrast(colours.dim, colours.card).toFixed(2)}:1`);
    assert.ok(contrast(colours.border, colours.card) >= 3, `borda do campo ${contrast(colours.border, colours.card).toFixed(2)}:1`);
    assert.ok(contrast(colours.placeholder, colours.card) >= 4.5, `exemplo no campo ${contrast(colours.placeholder, colours.card).toFixed(2)}:1`);
  });
});

resto('o diagnóstico leva da taxa do monitor à ferramenta, e as regras ficam um clique abaixo', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.locator('nav button[data-area="diagnostico"]').click();
    const finding = page.locator('li.finding[data-rule="R-DISPLAY-BELOW-MAX"]');
    await finding.waitFor({ timeout: 30000 });
    assert.ok(!(await page.locator('#achados').innerText()).includes('R-'), 'nenhum id de regra à vista');
    await finding.getByText('Detalhes técnicos').click();
    await finding.getByText('regra R-DISPLAY-BELOW-MAX').waitFor();
    await finding.getByRole('button', { name: /Subir a taxa de atualização/ }).click();
    await page.getByRole('heading', { level: 1, name: 'Ferramentas rápidas' }).waitFor();
    await page.locator('#monitor-hz').getByRole('button', { name: 'Subir para o máximo' }).waitFor();
    assert.ok(await page.locator('#monitor-hz').evaluate((el) => {
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.top < innerHeight;
    }), 'o cartão da taxa de atualização está à vista');
    // The focus is on that card, not on the page's body.
    assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'monitor-hz');
  });
});

resto2('placa de vídeo por jogo: Enter grava, o campo tem largura, e um arquivo que falta é dito', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.locator('nav button[data-area="ferramentas"]').click();
    const card = page.locator('#gpu-jogo');
    const field = card.getByLabel('Arquivo .exe do jogo');
    await field.waitFor();
    assert.ok((await field.boundingBox()).width >= 240, `o campo tem ${(await field.boundingBox()).width} px`);
    await field.fill('C:\\Games\\NaoExiste\\jogo.exe');
    await field.press('Enter');
    await card.getByTestId('gpu-resultado')
      .getByText('Arquivo não encontrado (C:\\Games\\NaoExiste\\jogo.exe): escolha o arquivo .exe do jogo.').waitFor();
    const game = 'C:\\Games\\Valorant\\VALORANT.exe';
    mkdirSync(path.join(m.machine, 'c', 'Games', 'Valorant'), { recursive: true });
    writeFileSync(path.join(m.machine, 'c', 'Games', 'Valorant', 'VALORANT.exe'), 'MZ');
    await field.fill(game);
    await field.press('Enter');
    await card.getByTestId('gpu-resultado').getByText('VALORANT.exe: alto desempenho').waitFor();
    await card.locator(`tr[data-exe="${game.replace(/\\/g, '\\\\')}"]`).waitFor();
  });
});

resto2('um item do plano que não muda diz isso, não o que foi pedido', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    const plan = page.locator('#plano');
    await plan.getByRole('button', { name: 'Ver o plano completo' }).click();
    await plan.locator('.plan-group[data-group="Energia"] .plan-group-head').click();
    // The plan turns the Windows game mode off; it is already on here, so switching the item
    // on changes nothing.
    const row = plan.locator('tr.item[data-key="power|A-GAME-MODE"]');
    await row.getByText('Desligado', { exact: true }).waitFor();
    await row.getByRole('switch').click();
    await page.getByRole('status').getByText(/^Modo de Jogo do Windows.*: continua desligado \(já estava no estado-alvo\)\.$/).waitFor();
    await row.getByText('Desligado', { exact: true }).waitFor();
    assert.equal(await page.getByText(/: ligado\.$/).count(), 0);
  });
});

resto2('o gráfico do monitor acompanha a janela que estreita, sem rolar de lado', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.locator('nav button[data-area="monitor"]').click();
    await page.locator('.live-chart canvas').first().waitFor();
    // A window made narrower after the chart was drawn (a scroll bar that appears does the same).
    await page.setViewportSize(SIZES[1].viewport);
    await page.waitForFunction(() => {
      const no = document.querySelector('.live-chart');
      const tela = no && no.querySelector('canvas');
      return tela && tela.getBoundingClientRect().width <= no.getBoundingClientRect().width + 1;
    }, null, { timeout: 10000 });
    assert.deepEqual(await page.evaluate(spills), []);
  });
});

resto2('o intervalo do monitor é um só, igual nas duas telas, e continua depois de reabrir', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.locator('nav button[data-area="monitor"]').click();
    await page.getByRole('radiogroup', { name: 'Intervalo das leituras' }).getByRole('radio', { name: '500 ms' }).click();
    await page.locator('.live-interval', { hasText: 'Uma leitura a cada 500 ms' }).waitFor({ timeout: 10000 });
    await page.locator('nav button[data-area="configuracoes"]').click();
    await page.getByTestId('intervalo-atual').getByText('Uma leitura a cada 500 ms').waitFor();
    await page.getByRole('radiogroup', { name: 'Intervalo do monitor ao vivo' })
      .getByRole('radio', { name: '500 ms' }).and(page.locator('[aria-checked="true"]')).waitFor();
  });
  // The next run of the program: the same interval, and the automatic mode on for the names.
  assert.equal((await program.stop()).code, 0);
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":true}');
  await start();
  await withPage(SIZES[0], async (again) => {
    await again.goto(url);
    await again.locator('nav button[data-area="configuracoes"]').click();
    await again.getByTestId('intervalo-atual').getByText('Uma leitura a cada 500 ms').waitFor();
    assert.equal(await ipc('get_poll_interval'), 500);
  });
});

resto2('os nomes que o jogador usa: o jogo e o modo do Turbo', { guard: 90 }, async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    // The automatic mode, on since the last test, sees the fixture's running game.
    const status = page.getByTestId('auto-status');
    await status.getByText('Automático: Valorant · Turbo Jogo + Live').waitFor({ timeout: 60000 });
    await page.locator('nav button[data-area="prova"]').click();
    await page.locator('.game-list').getByText('Valorant', { exact: true }).waitFor({ timeout: 30000 });
    const shown = await page.locator('.main').innerText() + await status.innerText();
    for (const raw of ['VALORANT-Win64-Shipping.exe', 'jogo-live']) assert.ok(!shown.includes(raw), `sem "${raw}" na tela`);
    await screenshot(page, 'pagina-nomes');
  });
});

resto2('O Zantor foi encerrado: o ícone é da própria página', async () => {
  await withPage(SIZES[0], async (page) => {
    await page.goto(url);
    await page.getByTestId('perfil-ativo').waitFor();
    // From here on the program answers nothing, as after it ended (the last test: the event ends
  // this run's pages).
    await page.route('**/*', (r) => r.abort());
    await ipc('teste_evento', { nome: 'zantor:encerrado', dados: null });
    const dialog = page.getByRole('alertdialog', { name: 'O Zantor foi encerrado' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('img').count(), 0, 'nenhuma imagem buscada no programa');
    assert.equal(await dialog.locator('svg.logo').count(), 1);
    await screenshot(page, 'pagina-encerrado');
  });
});
