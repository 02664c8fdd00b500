// Events reach the page: the program's window start-up with a test command that sends one.
import assert from 'node:assert/strict';
import { after, before, dev, env, launchBrowser, newMachine, screenshot, startProgram, test } from './lib.mjs';

let m, program, browser, page, url, origin, secret;

async function send(nome, dados) {
  const r = await fetch(origin + '/ipc/teste_evento', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
    body: JSON.stringify({ nome, dados }),
  });
  assert.equal(r.status, 200);
}

before(async () => {
  m = newMachine();
  // Without a game running the automatic mode has nothing to report, so every "zantor:auto" the
  // page sees is one this test sent.
  for (const p of JSON.parse(dev(m.machine, 'proc', 'list'))) {
    if (p.name === 'VALORANT-Win64-Shipping.exe') dev(m.machine, 'proc', 'stop', String(p.pid));
  }
  program = startProgram(env.harness || process.env.ZANTOR_HARNESS, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  origin = new URL(url).origin;
  secret = new URL(url).hash.slice('#t='.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0);
  if (m) m.cleanup();
});

test('um evento enviado antes de a página abrir aparece quando ela carrega', async () => {
  await send('zantor:auto', { enabled: true, game: '', turboOn: false, mode: '', byAuto: false, lastError: null,
    escolhido: 'competitivo' });
  await page.goto(url);
  await page.getByTestId('auto-status').getByText('Automático: aguardando um jogo').waitFor();
});

test('um evento chega à página aberta sem recarregar', async () => {
  await send('zantor:auto', { enabled: true, game: 'cs2.exe', turboOn: true, mode: 'competitivo', byAuto: true,
    lastError: null, escolhido: 'competitivo' });
  await page.getByTestId('auto-status').getByText('Automático: Counter-Strike 2 · Turbo Competitivo').waitFor();
  await send('agent:error', 'o monitor parou: contador indisponível');
  await page.getByRole('alert').getByText('o monitor parou: contador indisponível').waitFor();
  await screenshot(page, 'eventos');
});

test('o texto de um evento entra como texto, nunca como marcação', async () => {
  await send('agent:error', '<img src=x onerror="document.title=1">quebrado');
  await page.getByText('<img src=x onerror="document.title=1">quebrado').waitFor();
  assert.equal(await page.locator('.toast img').count(), 0);
  assert.equal(await page.title(), 'Zantor');
});

test('a página volta a receber eventos depois de uma reconexão recusada', async () => {
  // The stream's reconnections are refused for a while, as a full host would refuse them.
  const refuse = (route) => route.fulfill({ status: 503, body: '' });
  await page.route(/\/events\?/, refuse);
  // More streams than the host keeps: the page's, the oldest, is ended.
  const others = [];
  for (let i = 0; i < 8; i++) {
    const ctl = new AbortController();
    await fetch(origin + '/events?t=' + secret, { signal: ctl.signal });
    others.push(ctl);
  }
  await page.getByText('Reconectando ao Zantor…').waitFor();
  await page.unroute(/\/events\?/, refuse);
  for (const ctl of others) ctl.abort();
  await page.getByText('Reconectando ao Zantor…').waitFor({ state: 'detached', timeout: 30000 });
  await send('zantor:auto', { enabled: true, game: 'r5apex.exe', turboOn: true, mode: 'jogo-live', byAuto: true,
    lastError: null, escolhido: '' });
  await page.getByTestId('auto-status').getByText('Automático: Apex Legends · Turbo Jogo + Live').waitFor();
});
