// Not a test: measures the desktop program's memory over live view at 500 ms with 500 more
// processes (one in ten a browser), the page open on "Monitor ao vivo" in headless Chromium.
// Prints one line per sample: real seconds, snapshots received, the monitor's awake minutes, and
// the program's resident, anonymous and private figures from /proc (KiB).
//   ZANTOR_HARNESS=... ZANTOR_DEV=... ESCALA=1 MINUTOS=70 AMOSTRA=120 node medir_memoria_ao_vivo.mjs
// ESCALA runs the program on an accelerated clock (the sampler may not keep up with it: the
// snapshot count says how many ticks really ran).
import { readFileSync } from 'node:fs';
import { editMachineState, env, launchBrowser, newMachine, startProgram } from './lib.mjs';

const escala = Number(process.env.ESCALA || 1);
const minutosReais = Number(process.env.MINUTOS || 10);
const amostraS = Number(process.env.AMOSTRA || 15);
const extra = Number(process.env.EXTRA || 500);

const m = newMachine();
await editMachineState(m.machine, (s) => {
  for (let i = 0; i < extra; i++) {
    const chrome = i % 10 === 0;
    s.processes.push({ pid: 20000 + 4 * i, name: chrome ? 'chrome.exe' : `app-${i}.exe`, parentPid: 4120,
      createTime: 133765640000000000 + i, threads: 8, handles: 200, workingSet: 50 << 20, privateBytes: (40 + (i % 50)) << 20,
      userTime: 10000000 * (i % 7), cpuLoad: 0.002 * (i % 5) });
  }
});
process.env.ZANTOR_SIM_CLOCK_SCALE = String(escala);
const program = startProgram(env.harness, m.machine);
const url = (await program.firstLine).slice('Zantor: '.length);
const pid = program.child.pid;
const browser = await launchBrowser(m.dir);
const page = browser.pages()[0] || (await browser.newPage());
await page.goto(url);
const secret = new URL(url).hash.slice('#t='.length);
// A stream of the test's own counts the snapshots and keeps the last one's awake time.
await page.evaluate((t) => {
  window.__n = 0; window.__awake = 0;
  new EventSource('/events?t=' + t).addEventListener('live:snapshot', (e) => { window.__n++; window.__awake = JSON.parse(e.data).system.awakeS; });
}, secret);
await page.getByRole('button', { name: /Monitor ao vivo/ }).click();
await page.getByTestId('fig-cpu').waitFor({ timeout: 60000 });
await page.getByRole('radiogroup', { name: 'Intervalo das leituras' }).getByRole('radio', { name: '500 ms' }).click();
await page.locator('.live-interval', { hasText: 'Uma leitura a cada 500 ms' }).waitFor({ timeout: 30000 });

function ler() {
  const roll = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const st = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (txt, k) => Number((txt.match(new RegExp('^' + k + ':\\s+(\\d+)', 'm')) || [])[1] || 0);
  return { rss: kb(st, 'VmRSS'), hwm: kb(st, 'VmHWM'), anon: kb(roll, 'Anonymous'), priv: kb(roll, 'Private_Dirty'), threads: kb(st, 'Threads') };
}
const t0 = Date.now();
console.log('real_s snapshots awake_min rss_kb anon_kb private_dirty_kb hwm_kb threads');
while ((Date.now() - t0) / 1000 < minutosReais * 60) {
  const r = ler();
  const real = (Date.now() - t0) / 1000;
  const [n, awake] = await page.evaluate(() => [window.__n, window.__awake]);
  console.log(`${real.toFixed(0)} ${n} ${(awake / 60).toFixed(1)} ${r.rss} ${r.anon} ${r.priv} ${r.hwm} ${r.threads}`);
  await new Promise((res) => setTimeout(res, amostraS * 1000));
}
await browser.close();
console.log('fim', JSON.stringify(await program.stop()));
m.cleanup();
