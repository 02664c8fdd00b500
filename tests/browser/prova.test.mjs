// The FPS proof screen: the real program on the gaming PC fixture, on a clock 20 times faster (5 under
// the sanitizers), with the stand-in frame-capture program rendering the fixture's game faster on the Turbo's power
// plan. A run is started from the screen, followed round by round and ends "Comprovado" with both
// frame-time charts drawn; the picture is saved through the save dialog; the live FPS card measures.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { editMachine, env, launchBrowser, newMachine, screenshot, startProgram } from './lib.mjs';

let m, program, browser, page, url;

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
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  if (m) m.cleanup();
});

test('uma prova acelerada termina "Comprovado" com os dois gráficos desenhados', async () => {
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
});

test('o FPS ao vivo mede o jogo aberto', async () => {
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
