// "Painel no celular" on "Monitor ao vivo": switched on, its address, QR code and access code; the
// phone's page opened at that address shows the live figures; switched off, the address stops.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { dev, editMachineState, env, launchBrowser, newMachine, screenshot, startProgram } from './lib.mjs';

let m, program, browser, page, url, painel, eco;

// A UDP echo endpoint on loopback standing for 1.1.1.1, so the panel's ping has a real round trip.
async function iniciarEco() {
  const codigo = 'import socket\n' +
    's = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n' +
    's.bind(("127.0.0.1", 0))\n' +
    'print(s.getsockname()[1], flush=True)\n' +
    'while True:\n' +
    '    d, a = s.recvfrom(2048)\n' +
    '    s.sendto(d, a)\n';
  eco = spawn('/usr/bin/python3', ['-c', codigo], { stdio: ['ignore', 'pipe', 'ignore'] });
  return Number(await new Promise((resolve) => createInterface({ input: eco.stdout }).once('line', resolve)));
}

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  const porta = await iniciarEco();
  await editMachineState(m.machine, (s) => { s.network.peers = { ...(s.network.peers || {}), '1.1.1.1': { echo: porta } }; });
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
  page.on('dialog', () => assert.fail('a página abriu um diálogo'));
  await page.goto(url);
  await page.locator('nav [data-area="monitor"]').click();
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  if (eco) eco.kill();
  if (m) m.cleanup();
});

test('ligar mostra o endereço, o QR code e o código', async () => {
  const card = page.locator('#painel');
  await card.getByText(/Desligado\./).waitFor();
  await card.getByRole('switch', { name: 'Painel no celular' }).click();
  await card.getByTestId('painel-ligado').waitFor();
  painel = await card.getByTestId('painel-url').textContent();
  const codigo = await card.getByTestId('painel-codigo').textContent();
  assert.match(painel, /^http:\/\/192\.168\.0\.42:\d+\/\?c=[A-HJ-NP-Z2-9]{8}$/);
  assert.ok(painel.endsWith('?c=' + codigo));
  assert.equal(await card.getByTestId('painel-qr').locator('path').count(), 1);
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, 'monitor-painel');
});

test('o celular abre o endereço e vê os números ao vivo', async () => {
  const local = painel.replace('192.168.0.42', '127.0.0.1');
  const celular = await browser.newPage();
  await celular.setViewportSize({ width: 390, height: 844 });
  await celular.goto(local);
  await celular.getByText('AO VIVO').waitFor({ timeout: 15000 });
  await celular.getByText('DESLIGADO').waitFor();
  // The fixture plays Valorant: the automatic mode names it even while it is switched off.
  await celular.getByText('Jogando Valorant').waitFor();
  // The network monitor runs while the phone asks: the internet segment's ping and loss.
  await celular.getByText('ms · perda 0%').waitFor({ timeout: 15000 });
  assert.match(await celular.locator('#ping').textContent(), /^\d+\s*ms$/);
  const mem = await celular.locator('#mem').textContent();
  assert.match(mem, /^\d+,\dGB$/);
  assert.match(await celular.locator('#memSub').textContent(), /^de \d+ GB$/);
  assert.match(await celular.locator('#cpu').textContent(), /^\d+%$/);
  await screenshot(celular, 'painel-celular');

  const sem = await browser.newPage();
  const resp = await sem.goto(local.replace(/c=[A-Z0-9]+/, 'c=ERRADO12'));
  assert.equal(resp.status(), 403);
  await sem.close();

  await page.locator('#painel').getByRole('switch', { name: 'Painel no celular' }).click();
  await page.locator('#painel').getByText(/Desligado\./).waitFor();
  await celular.getByText('SEM CONEXÃO').waitFor({ timeout: 15000 });
  await celular.close();
});
