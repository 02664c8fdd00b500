// "Painel no celular" on "Monitor ao vivo": switched on, its address, QR code and access code; the
// phone's page opened at that address shows the live figures; switched off, the address stops.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { after, before, dev, editMachineState, env, launchBrowser, newMachine, screenshot, startProgram, test,
   } from './lib.mjs';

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

// The page at a phone's size, its "/dados" answered by the test: each state of the FPS readout
// in its own words (never the readout's log line), the ping in its colour, the figures the PC has
// not read yet as "–". A screenshot of each.
test('cada estado do FPS e cada cor do ping no celular', { guard: 90 }, async () => {
  await page.locator('#painel').getByRole('switch', { name: 'Painel no celular' }).click();
  await page.locator('#painel').getByTestId('painel-ligado').waitFor();
  const endereco = (await page.locator('#painel').getByTestId('painel-url').textContent()).replace('192.168.0.42', '127.0.0.1');
  const celular = await browser.newPage();
  await celular.setViewportSize({ width: 390, height: 844 });
  let dados = null;
  await celular.route(/\/dados\?/, (route) => route.fulfill({ status: 200, contentType: 'application/json; charset=utf-8', body: JSON.stringify(dados) }));
  const base = {
    cpu: 37.0, fps: null, fpsDetalhe: '[fps] PresentMon saiu com o código 5 em C:\\Program Files\\Zantor', fpsEstado: 'desligado',
    gpu: 81.0, inputMs: null, jogo: 'Valorant', memTotal: 16.0, memUsada: 9.6, modo: 'competitivo', perda: 0.0, pingMs: 23.0, turbo: true,
  };
  const pings = [
    [{ pingMs: null, perda: null }, APAGADO, '–', '–'],
    [{ pingMs: 23.0, perda: 0.0 }, VERDE, '23', ' ms · perda 0%'],
    [{ pingMs: 50.0, perda: 1.0 }, VERDE, '50', ' ms · perda 1%'],
    [{ pingMs: 51.0, perda: 1.0 }, AMBAR, '51', ' ms · perda 1%'],
    [{ pingMs: 101.0, perda: 0.0 }, VERMELHO, '101', ' ms · perda 0%'],
    [{ pingMs: 30.0, perda: 2.0 }, VERMELHO, '30', ' ms · perda 2%'],
    [{ pingMs: 30.0, perda: null }, VERDE, '30', ' ms · perda –'],
    [{ pingMs: 70.0, perda: 0.0 }, AMBAR, '70', ' ms · perda 0%'],
  ];
  const estados = Object.entries(ESTADOS);
  for (let i = 0; i < estados.length; i++) {
    const [estado, texto] = estados[i];
    const [ping, cor, valor, linha] = pings[i];
    dados = { ...base, fpsEstado: estado, ...ping, cpu: i === 0 ? null : base.cpu, gpu: i === 0 ? null : base.gpu };
    if (i === 0) await celular.goto(endereco);
    await celular.locator('#fpsSub', { hasText: texto }).waitFor({ timeout: 10000 });
    await celular.locator('#pingSub', { hasText: linha }).waitFor({ timeout: 10000 });
    assert.equal(await celular.locator('#fpsSub').textContent(), texto, estado);
    assert.equal(await celular.locator('#fps').textContent(), '–');
    assert.equal(await celular.locator('#ping').textContent(), valor, estado);
    assert.equal(await celular.locator('#pingSub').textContent(), linha, estado);
    assert.equal(await celular.locator('#ping').evaluate((e) => getComputedStyle(e).color), cor, `${estado}: ping ${valor}`);
    assert.equal(await celular.getByText('PresentMon').count(), 0, 'the log line never reaches the phone');
    if (i === 0) {
      assert.equal(await celular.locator('#cpu').textContent(), '–', 'not read yet: no made-up 0 %');
      assert.equal(await celular.locator('#gpu').textContent(), '–');
    } else {
      assert.equal(await celular.locator('#cpu').textContent(), '37%');
    }
    await screenshot(celular, `painel-celular-${estado}`);
  }
  // A frame rate: the game under it, or "jogo" without one; an unknown state: no subtitle.
  dados = { ...base, fps: 143.6, inputMs: 11.2, fpsEstado: 'medindo' };
  await celular.locator('#fps', { hasText: '144' }).waitFor({ timeout: 10000 });
  assert.equal(await celular.locator('#fpsSub').textContent(), 'Valorant');
  await screenshot(celular, 'painel-celular-medindo');
  dados = { ...base, fps: 90.0, jogo: '', fpsEstado: 'medindo' };
  await celular.locator('#fps', { hasText: '90' }).waitFor({ timeout: 10000 });
  assert.equal(await celular.locator('#fpsSub').textContent(), 'jogo');
  dados = { ...base, fpsEstado: 'erro' };
  await celular.locator('#fps', { hasText: '–' }).waitFor({ timeout: 10000 });
  await celular.waitForFunction(() => document.getElementById('fpsSub').textContent === '');
  await celular.close();
  await page.locator('#painel').getByRole('switch', { name: 'Painel no celular' }).click();
  await page.locator('#painel').getByText(/Desligado\./).waitFor();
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
  // This machine names no network category nor firewall: the code, and a gentle note.
  assert.match(await card.getByTestId('painel-nota').textContent(), /^Não deu para conferir a rede e o firewall/);
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, 'monitor-painel');
});

// The phone's FPS subtitle for every state of the live frame-rate readout.
const ESTADOS = {
  desligado: 'ligue em Monitor ao vivo no app',
  'sem-jogo': 'abra um jogo',
  pedindo: 'aceite o aviso no PC (só 1 vez)',
  permitir: 'no PC, abra o Zantor e clique em Permitir agora',
  esperando: 'medindo…',
  recusado: 'sem permissão no PC',
  prova: 'a Prova está medindo',
  'sem-medidor': 'reinstale o app',
};
const VERDE = 'rgb(61, 220, 151)';
const AMBAR = 'rgb(242, 184, 75)';
const VERMELHO = 'rgb(255, 107, 107)';
const APAGADO = 'rgb(111, 117, 124)';

test('o celular abre o endereço e vê os números ao vivo', async () => {
  const local = painel.replace('192.168.0.42', '127.0.0.1');
  const celular = await browser.newPage();
  await celular.setViewportSize({ width: 390, height: 844 });
  await celular.goto(local);
  await celular.getByText('AO VIVO', { exact: true }).waitFor({ timeout: 15000 });
  await celular.getByText('DESLIGADO', { exact: true }).waitFor();
  // The fixture plays Valorant: the automatic mode names it even while it is switched off.
  await celular.getByText('Jogando Valorant').waitFor();
  // The network monitor runs while the phone asks: the internet segment's ping and loss.
  await celular.getByText('ms · perda 0%').waitFor({ timeout: 15000 });
  assert.match(await celular.locator('#ping').textContent(), /^\d+$/, 'the unit is written once, under the figure');
  assert.equal(await celular.locator('#pingSub').textContent(), ' ms · perda 0%');
  // The round trip is real, so a busy machine may make it amber or red: the colour is the
  // figure's own (each colour's threshold is checked in the test above), read in the same instant.
  const [ping, perda, cor] = await celular.locator('#ping').evaluate((e) => [
    Number(e.textContent), Number((/perda ([\d.]+)%/.exec(document.getElementById('pingSub').textContent) || [0, 0])[1]),
    getComputedStyle(e).color]);
  assert.equal(cor, ping > 100 || perda >= 2 ? VERMELHO : ping > 50 ? AMBAR : VERDE, `a cor de ${ping} ms, perda ${perda}%`);
  const mem = await celular.locator('#mem').textContent();
  assert.match(mem, /^\d+,\dGB$/);
  assert.match(await celular.locator('#memSub').textContent(), /^de \d+ GB$/);
  assert.match(await celular.locator('#cpu').textContent(), /^\d+%$/);
  // The FPS card never shows the readout's internal log line.
  const fpsSub = await celular.locator('#fpsSub').textContent();
  assert.ok(Object.values(ESTADOS).includes(fpsSub) || fpsSub === 'Valorant', `subtítulo do FPS: ${fpsSub}`);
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

// A network marked "Pública", then a firewall without a rule for the panel: the sentence that
// says what to change instead of the code; once the firewall lets the phone in (the user answered
// Windows' own firewall window, which the page never sees), the page reads it again by itself and
// the sentence goes, without "Conferir de novo".
test('rede pública ou firewall fechado: o que mudar, no lugar do código', async () => {
  const card = page.locator('#painel');
  const rede = (categoria, regras) => editMachineState(m.machine, (s) => {
    s.network.networkList = [{ name: 'Casa do Léo', category: categoria }];
    s.network.firewall = { currentProfiles: categoria === 0 ? 4 : 2,
      profiles: [{ type: categoria === 0 ? 4 : 2, enabled: true, defaultInboundAllow: false }], rules: regras };
  });
  await rede(0, []);
  await card.getByText(/Desligado\./).waitFor();
  await card.getByRole('switch', { name: 'Painel no celular' }).click();
  const aviso = card.getByTestId('painel-aviso');
  await aviso.waitFor();
  assert.match(await aviso.textContent(), /^A rede “Casa do Léo” está marcada como Pública, .*escolha Privada\.$/);
  assert.equal(await card.getByTestId('painel-ligado').count(), 0, 'no code while the phone cannot come in');
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, 'monitor-painel-rede-publica');

  await rede(1, []);
  await card.getByRole('button', { name: 'Conferir de novo' }).click();
  await card.getByText(/^O Firewall do Windows não deixa o celular entrar no painel \(porta \d+\)\./).waitFor();
  await card.getByRole('button', { name: 'Mostrar o código mesmo assim' }).click();
  await card.getByTestId('painel-codigo').waitFor();
  await screenshot(page, 'monitor-painel-firewall');

  await rede(1, [{ name: 'Zantor', application: '%ProgramFiles%\\Zantor\\Zantor.exe', localPorts: '*', protocol: 6,
    enabled: true, allow: true, profiles: 2 }]);
  await card.getByTestId('painel-aviso').waitFor({ state: 'detached', timeout: 15000 });
  await card.getByTestId('painel-ligado').waitFor();
  assert.equal(await card.getByTestId('painel-nota').count(), 0);
  await card.getByRole('switch', { name: 'Painel no celular' }).click();
  await card.getByText(/Desligado\./).waitFor();
});
