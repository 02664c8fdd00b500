// The "Monitor ao vivo" screen: the real sampler's snapshots while the screen is open, the ticks
// that stop reaching the page when it leaves, and the document of a scripted run (a browser
// leaking for six hours with the commit near its limit) shown in Portuguese.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before, dev, env, launchBrowser, newMachine, screenshot, startProgram, test } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
let m, program, browser, page, origin, secret;

async function send(nome, dados) {
  const r = await fetch(origin + '/ipc/teste_evento', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
    body: JSON.stringify({ nome, dados }),
  });
  assert.equal(r.status, 200);
}

// Snapshots the page received since the counter was set.
const received = () => page.evaluate(() => window.__snapshots);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

before(async () => {
  m = newMachine();
  program = startProgram(env.harness || process.env.ZANTOR_HARNESS, m.machine);
  const url = (await program.firstLine).slice('Zantor: '.length);
  origin = new URL(url).origin;
  secret = new URL(url).hash.slice('#t='.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
  await page.goto(url);
  // The page's scripts are one bundle: the test counts the snapshots on a stream of its own.
  await page.evaluate((t) => {
    window.__snapshots = 0;
    new EventSource('/events?t=' + t).addEventListener('live:snapshot', () => window.__snapshots++);
  }, secret);
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0);
  if (m) m.cleanup();
});

test('a tela aberta recebe as leituras no intervalo; fora dela elas param', async () => {
  await page.getByRole('button', { name: /Monitor ao vivo/ }).click();
  await page.getByTestId('fig-cpu').waitFor({ timeout: 20000 });
  await page.locator('.live-top').first().locator('li').first().waitFor();
  await page.getByRole('radiogroup', { name: 'Intervalo das leituras' }).getByRole('radio', { name: '500 ms' }).click();
  await page.locator('.live-interval', { hasText: 'Uma leitura a cada 500 ms' }).waitFor({ timeout: 10000 });
  const a = await received();
  await sleep(3000);
  const visible = (await received()) - a;
  assert.ok(visible >= 4, `leituras em 3 s com a tela aberta: ${visible}`);
  await screenshot(page, 'monitor-ao-vivo');

  await page.getByRole('button', { name: /Otimizador/ }).click();
  await sleep(1000);
  const b = await received();
  await sleep(3000);
  assert.equal((await received()) - b, 0, 'nenhuma leitura com a tela fechada');
});

test('um navegador vazando e o commit no limite aparecem em português', async () => {
  const doc = path.join(m.dir, 'documento.json');
  const scenario = path.join(here, '..', 'fixtures', 'scenarios', 'navegador-vazando.json');
  const out = dev(m.machine, 'live', 'run', '381', '--scenario', scenario, '--documento', doc);
  assert.match(out, /crescimento de memória: R-LEAK-BROWSER-PID chrome\.exe \(pid 7020\).*classe vazamento, critical/);
  assert.match(out, /alerta ativo: R-MEM-COMMIT critical/);
  const documento = JSON.parse(readFileSync(doc, 'utf8'));

  // The slowest interval, so the scripted document stays on the screen until the next tick.
  await page.getByRole('button', { name: /Monitor ao vivo/ }).click();
  await page.getByRole('radiogroup', { name: 'Intervalo das leituras' }).getByRole('radio', { name: '10 s' }).click();
  await page.locator('.live-interval', { hasText: 'Uma leitura a cada 10 s' }).waitFor({ timeout: 10000 });
  documento.intervalMs = 10000;
  await send('live:snapshot', documento);
  const alertas = page.getByTestId('alertas');
  await alertas.getByText('Memória comprometida no limite').waitFor();
  await alertas.getByText('Navegador crescendo sem parar').waitFor();
  await alertas.locator('[data-rule="R-MEM-COMMIT"]').getByText('crítico').waitFor();
  // Two browser processes are followed; only pid 7020 grows.
  const leak = page.locator('table.live-leaks tr[data-rule="R-LEAK-BROWSER-PID"][data-pid="7020"]');
  await leak.getByText('vazamento').waitFor();
  await leak.getByRole('cell', { name: 'chrome.exe', exact: true }).waitFor();
  await screenshot(page, 'monitor-ao-vivo-alertas');
});

// Figures the machine did not give (null in the document) and a PC without GPU counters: the
// screen says they are not available instead of showing 0.
test('números que faltam aparecem como não disponíveis', async () => {
  const doc = path.join(m.dir, 'documento-nulo.json');
  dev(m.machine, 'live', 'run', '2', '--documento', doc);
  const d = JSON.parse(readFileSync(doc, 'utf8'));
  d.intervalMs = 10000;
  d.gpuCounters = false;
  d.topGpu = [];
  d.system.physAvailMb = null;
  d.system.commitPct = null;
  d.system.cpuUtilPct = null;
  d.system.vramDedicatedMb = 0;
  d.system.vramTotalMb = 4000;
  d.alerts = [{ ruleId: 'R-MEM-COMMIT', severity: 'critical', value: null },
    { ruleId: 'R-OBS-NET-DROP', severity: 'critical', value: null, ctx: 64 }];
  d.topCpu[0].leak = { ruleId: 'R-LEAK-BROWSER-PID', severity: 'warning', slopeMbH: null };
  d.leaks = [{ ruleId: 'R-LEAK-BROWSER-PID', pid: 7020, name: 'chrome.exe', privateMb: 1300, class: 'LEAK', severity: 'warning',
    points: 30, pointsRequired: 30, samples: 360, slopeMbH: null, tau: 0.9, slopeRatio: 1, thresholdMbH: 50, suppressed: false }];
  // Right after a real snapshot, so the next one comes only 10 s later.
  const n = await received();
  await page.waitForFunction((k) => window.__snapshots > k, n, { timeout: 15000 });
  await send('live:snapshot', d);
  const mem = page.getByTestId('fig-mem');
  await mem.getByText('não disponível').waitFor();
  assert.equal(await mem.locator('.stat-value').textContent(), '—');
  assert.equal(await page.getByTestId('fig-cpu').locator('.stat-sub').textContent(), 'não disponível');
  assert.equal(await page.getByTestId('fig-commit').locator('.stat-value').textContent(), '—');
  const gpu = page.getByTestId('fig-gpu');
  assert.equal(await gpu.locator('.stat-value').textContent(), '—');
  assert.equal(await gpu.locator('.stat-sub').textContent(), 'não disponível neste PC');
  await page.getByText('Uso por processo não disponível: o Windows deste PC não mede a placa de vídeo.').waitFor();
  const alertas = page.getByTestId('alertas');
  assert.equal(await alertas.locator('[data-rule="R-MEM-COMMIT"] p').textContent(), 'O valor medido não está disponível agora.');
  assert.equal(await alertas.locator('[data-rule="R-OBS-NET-DROP"] p').textContent(), 'O OBS está reconectando ao serviço de transmissão.');
  assert.equal(await page.locator('.live-top li[data-pid] .badge', { hasText: 'crescendo' }).count(), 1);
  const texto = await page.getByTestId('monitor').textContent();
  for (const errado of ['prometeu 0%', '+— MB/h', '— MB/h', 'VRAM 0 MB', '0 MB de']) assert.ok(!texto.includes(errado), errado);
  await page.locator('table.live-leaks').getByText('não disponível').waitFor();
  await screenshot(page, 'monitor-ao-vivo-sem-dados');
  await page.locator('.live-tops').scrollIntoViewIfNeeded();
  await screenshot(page, 'monitor-ao-vivo-sem-dados-listas');
});
