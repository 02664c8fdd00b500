// The optimizer screen with 500 matched processes: the Turbo's answer is shown grouped by program
// without building a row per change, opening a group stays quick, and the undo of one change line
// over a hundred processes is one request that the page waits for without freezing.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, env, launchBrowser, launchChromium, newMachine, pageTaskTimes, pageYardstickCpu,
  screenshot, spills, startProgram, test } from './lib.mjs';

let m, program, browser, page, url;
const COUNT = 500;
const NAMES = ['slack.exe', 'Telegram.exe', 'OneDrive.exe', 'ms-teams.exe', 'Dropbox.exe'];

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  // 500 chat and sync processes, written straight into the machine (500 starts would take long).
  const file = path.join(m.machine, 'machine.json');
  const state = JSON.parse(readFileSync(file, 'utf8'));
  for (let i = 0; i < COUNT; i++) {
    const name = NAMES[i % NAMES.length];
    state.processes.push({ pid: 20000 + 4 * i, name, path: 'C:\\Users\\Gamer\\AppData\\Local\\' + name, parentPid: 4120,
      createTime: 133765632600000000 + i, threads: 10, handles: 100, workingSet: 1048576, privateBytes: 1048576 });
  }
  writeFileSync(file, JSON.stringify(state));
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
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

// How long one task of the page may take, as a number of yardsticks (building and laying out 3,000
// rows in the same page in the same run), both in the processor time of the page's main thread: a
// busy machine slows both alike, and the time a task waits for a processor is not the page's. The
// grouped answer takes a fraction of one; a page that built a row for each of the thousands of
// changes would take several.
const YARDSTICKS = 4;

// The yardstick for a stretch of the test: the longer of the ones measured before and after it.
async function yardstickCpuAround(before) {
  return Math.max(before, await pageYardstickCpu(page));
}

// The longest task of the page while work() runs, in ms of processor time.
async function longestTask(work) {
  const { tasks } = await pageTaskTimes(page, work);
  return Math.max(...tasks);
}

// The page's longest stretch without answering, from the browser's own long-task records.
async function startLongTasks() {
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
    }).observe({ type: 'longtask' });
  });
}

test('o Turbo em 500 processos aparece agrupado por programa, sem travar a tela', { guard: 300 }, async () => {
  await page.goto(url);
  await page.getByText('Turbo desligado:').waitFor();
  const before = await pageYardstickCpu(page);
  await startLongTasks();
  const changes = page.locator('#pendentes');
  const slack = changes.locator('li.change-group[data-group="Slack"]');
  const longest = await longestTask(async () => {
    await page.getByRole('button', { name: 'Ligar Competitivo' }).click();
    await page.getByText('Turbo Competitivo ligado.').waitFor({ timeout: 240000 });
    for (const name of ['Slack', 'Telegram', 'OneDrive', 'Microsoft Teams', 'Dropbox']) {
      await changes.locator(`li.change-group[data-group="${name}"]`).waitFor();
    }
    await slack.locator('.change-group-head').getByText('101 processos', { exact: false }).waitFor();
    await slack.locator('li.change-line').filter({ hasText: 'prioridade do processador:' })
      .getByText('em 101 processos', { exact: false }).waitFor();
  });
  // Thousands of changes, yet only the groups' lines are on the page.
  const elements = await page.evaluate(() => document.querySelectorAll('*').length);
  assert.ok(elements < 1500, `${elements} elementos na página`);
  const parado = await page.evaluate(() => window.__longest);
  const yardstick = await yardstickCpuAround(before);
  console.log(`maior tarefa da página: ${Math.round(longest)} ms de processador (${(longest / yardstick).toFixed(1)} ` +
    `medidas de ${yardstick.toFixed(1)} ms); maior trecho sem responder, com a espera pelo processador: ` +
    `${Math.round(parado)} ms; ${elements} elementos`);
  assert.ok(longest < YARDSTICKS * yardstick, `a tela travou: uma tarefa de ${Math.round(longest)} ms de processador, ` +
    `mais de ${YARDSTICKS} vezes a medida de ${yardstick.toFixed(1)} ms`);
  await screenshot(page, 'otimizador-500');
  await slack.scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-500-programas');

  const plan = page.locator('#plano');
  const opened = await longestTask(async () => {
    // Opening a program builds its rows, a page at a time.
    const t0 = Date.now();
    await slack.getByRole('button', { name: 'Ver processos' }).click();
    await slack.locator('.process-row').nth(59).waitFor();
    assert.equal(await slack.locator('.process-row').count(), 61, 'sessenta processos e o Mostrar mais');
    await slack.getByRole('button', { name: /^Mostrar mais 41 de 41$/ }).waitFor();
    console.log(`abrir o Slack: ${Date.now() - t0} ms`);
    await slack.getByRole('button', { name: 'Ocultar processos' }).click();

    // The full plan is one click deeper, grouped the same way.
    await plan.getByRole('button', { name: 'Ver o plano completo' }).click();
    await plan.locator('.plan-group[data-group="Telegram"] .plan-group-head').click();
    assert.equal(await plan.locator('tr.item').count(), 60);
  });
  const after = await page.evaluate(() => document.querySelectorAll('*').length);
  assert.ok(after < 4000, `${after} elementos com o plano aberto`);
  assert.ok(opened < YARDSTICKS * (await yardstickCpuAround(yardstick)),
    `a tela travou: uma tarefa de ${Math.round(opened)} ms de processador`);
  await plan.scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-500-plano');
});

test('Desfazer uma linha em 101 processos é um pedido só, sem travar a tela', async () => {
  const changes = page.locator('#pendentes');
  const slack = changes.locator('li.change-group[data-group="Slack"]');
  const line = slack.locator('li.change-line').filter({ hasText: 'prioridade do processador:' });
  await line.getByText('em 101 processos', { exact: false }).waitFor();
  const telegram = changes.locator('li.change-group[data-group="Telegram"] li.change-line')
    .filter({ hasText: 'prioridade do processador:' });
  await telegram.waitFor();
  const telegramBefore = await telegram.innerText();
  await line.scrollIntoViewIfNeeded();

  const requests = [];
  const onRequest = (r) => {
    const m = /\/ipc\/(opt_[a-z_]+)$/.exec(new URL(r.url()).pathname);
    if (m) requests.push({ name: m[1], body: r.postDataJSON() });
  };
  page.on('request', onRequest);
  const before = await pageYardstickCpu(page);
  await startLongTasks();
  const t0 = Date.now();
  // While the core works, the page answers: none of its tasks holds it (below). The slowest round
  // trip into the page is printed: on a busy machine it also holds the waits for a processor.
  let slowest = 0;
  const longest = await longestTask(async () => {
    await line.getByRole('button', { name: 'Desfazer' }).click();
    const done = page.locator('.toast').filter({ hasText: 'Slack: prioridade do processador desfeit' });
    let shot = false;
    while (!(await done.isVisible())) {
      const p0 = Date.now();
      await page.evaluate(() => document.querySelectorAll('li.change-line').length);
      slowest = Math.max(slowest, Date.now() - p0);
      if (!shot && (await line.locator('button[aria-busy="true"]').count())) {
        await screenshot(page, 'otimizador-500-desfazendo');
        shot = true;
      }
      assert.ok(Date.now() - t0 < 60000, 'o Desfazer não terminou em 60 s');
      await new Promise((r) => setTimeout(r, 50));
    }
  });
  const took = Date.now() - t0;
  page.off('request', onRequest);
  const parado = await page.evaluate(() => window.__longest);
  const yardstick = await yardstickCpuAround(before);
  console.log(`Desfazer em 101 processos: ${took} ms; maior tarefa da página ${Math.round(longest)} ms de processador ` +
    `(medida ${yardstick.toFixed(1)} ms); maior trecho sem responder ${Math.round(parado)} ms; ida e volta mais ` +
    `lenta à página ${slowest} ms`);
  assert.deepEqual(requests.map((r) => r.name), ['opt_desligar_itens'], 'um pedido só');
  assert.equal(requests[0].body.keys.length, 101);
  // The core's own time is left to the benches (it does not follow the page's yardstick): the work
  // asked of it is one request for the 101 changes, checked above, and the 60 s above guard a hang.
  assert.ok(longest < YARDSTICKS * yardstick,
    `a tela travou: uma tarefa de ${Math.round(longest)} ms de processador (medida ${yardstick.toFixed(1)} ms)`);
  // The line is gone; the other programs' changes stay.
  await line.waitFor({ state: 'detached' });
  assert.equal(await telegram.innerText(), telegramBefore);
  assert.equal(await slack.locator('li.change-line').filter({ hasText: 'prioridade do processador:' }).count(), 0);
  await slack.scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-500-desfeito');
});

// At 200 % (600×400 with scale 2) the "Mostrar mais" buttons of a program's processes and of a
// plan group keep their words inside them.
test('em 200 %, "Mostrar mais N de M" cabe no seu botão', { guard: 90 }, async () => {
  const outro = await launchChromium();
  try {
    const contexto = await outro.newContext({ viewport: { width: 600, height: 400 }, deviceScaleFactor: 2, locale: 'pt-BR' });
    const p = await contexto.newPage();
    p.on('pageerror', (e) => console.error('erro na página (200 %):', e.message));
    await p.goto(url);
    const telegram = p.locator('#pendentes li.change-group[data-group="Telegram"]');
    await telegram.getByRole('button', { name: 'Ver processos' }).click({ timeout: 60000 });
    const plan = p.locator('#plano');
    await plan.getByRole('button', { name: 'Ver o plano completo' }).click();
    await plan.locator('.plan-group[data-group="Telegram"] .plan-group-head').click();
    const botoes = p.getByRole('button', { name: /^Mostrar mais \d+ de \d+$/ });
    await plan.getByRole('button', { name: /^Mostrar mais 60 de \d+$/ }).waitFor();
    assert.equal(await botoes.count(), 2);
    for (const b of await botoes.all()) {
      await b.scrollIntoViewIfNeeded();
      const caixa = await b.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        const t = range.getBoundingClientRect();
        const pai = el.parentElement.getBoundingClientRect();
        return { texto: el.textContent.trim(), dentro: t.left >= r.left - 0.5 && t.right <= r.right + 0.5,
          noPai: r.right <= pai.right + 0.5, larguraTexto: t.width, largura: r.width, altura: r.height };
      });
      // Inside its button, and on one line: there is room for it.
      assert.ok(caixa.dentro && caixa.noPai && caixa.altura < 40, JSON.stringify(caixa));
      await screenshot(p, 'otimizador-500-mostrar-mais-' + (caixa.texto.includes('60 de') ? 'plano' : 'processos'));
    }
    assert.deepEqual(await p.evaluate(spills), []);
    await contexto.close();
  } finally {
    await outro.close();
  }
});
