// The settings' update section against a local HTTPS server made by the test (its own
// certificate authority, trusted by the simulated machine alone) and releases signed at test
// time with Debian's minisign; the program installs through the simulated machine, which only
// records the installer's start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { after, before, editMachineState, env, ipcAt, launchBrowser, machineState, newMachine, screenshot,
  startProgram, test } from './lib.mjs';

let m, program, browser, page, url, server, port, ipc;
const routes = new Map();
const pacote = Buffer.from('MZ instalador do Zantor 9.1.0 ' + 'z'.repeat(4000));

function run(cmd, args) {
  execFileSync(cmd, args, { stdio: 'ignore' });
}

function makePki(dir) {
  const ext = path.join(dir, 'ext.cnf');
  writeFileSync(ext, 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout',
    path.join(dir, 'ca.key'), '-out', path.join(dir, 'ca.pem'), '-days', '2', '-subj', '/CN=Zantor teste',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout',
    path.join(dir, 'srv.key'), '-out', path.join(dir, 'srv.csr'), '-subj', '/CN=127.0.0.1']);
  run('openssl', ['x509', '-req', '-in', path.join(dir, 'srv.csr'), '-CA', path.join(dir, 'ca.pem'), '-CAkey',
    path.join(dir, 'ca.key'), '-CAcreateserial', '-out', path.join(dir, 'srv.pem'), '-days', '2', '-extfile', ext]);
}

function sign(dir, data, name) {
  const file = path.join(dir, name);
  writeFileSync(file, data);
  // The trusted comment binds the signature to the release's version and package file.
  run('minisign', ['-S', '-s', path.join(dir, 'chave.key'), '-m', file, '-x', file + '.minisig', '-t',
    `timestamp:${Math.floor(Date.now() / 1000)}\tfile:${name}\tversion:9.1.0`]);
  return readFileSync(file + '.minisig').toString('base64');
}

function release(signature) {
  return JSON.stringify({
    version: '9.1.0',
    notes: 'Correções de estabilidade.\n<b>sem marcação</b>',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'windows-x86_64': { url: `https://127.0.0.1:${port}/Zantor-9.1.0.exe`, signature } },
  });
}

before(async () => {
  m = newMachine();
  makePki(m.dir);
  run('minisign', ['-G', '-W', '-p', path.join(m.dir, 'chave.pub'), '-s', path.join(m.dir, 'chave.key')]);
  const machineFile = path.join(m.machine, 'machine.json');
  const state = JSON.parse(readFileSync(machineFile, 'utf8'));
  state.trustedRootsPem = readFileSync(path.join(m.dir, 'ca.pem'), 'utf8');
  writeFileSync(machineFile, JSON.stringify(state, null, 2));

  server = https.createServer({ key: readFileSync(path.join(m.dir, 'srv.key')), cert: readFileSync(path.join(m.dir, 'srv.pem')) },
    (req, res) => {
      const body = routes.get(req.url);
      if (typeof body === 'function') {
        body(res);
        return;
      }
      if (body === undefined) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Length': body.length }).end(body);
    });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = server.address().port;
  routes.set('/Zantor-9.1.0.exe', pacote);

  process.env.ZANTOR_TESTE_CHAVE = readFileSync(path.join(m.dir, 'chave.pub')).toString('base64');
  process.env.ZANTOR_TESTE_ENDERECOS = `https://127.0.0.1:${port}/a/latest.json;https://127.0.0.1:${port}/b/latest.json`;
  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  ipc = ipcAt(url);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  await page.goto(url);
  await page.locator('nav [data-area="configuracoes"]').click();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  if (server) server.close();
  if (m) m.cleanup();
});

const secao = () => page.locator('#atualizacoes');

// Another screen, then Configurações again: the card is drawn anew.
async function outraTelaEVolta(depois = async () => {}) {
  await page.locator('nav [data-area="otimizador"]').click();
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
  await depois();
  await page.locator('nav [data-area="configuracoes"]').click();
  await secao().waitFor();
}

// Until the core's update state says so.
async function estadoAte(cond) {
  for (let i = 0; i < 600; i++) {
    const e = await ipc('atualizacao_estado');
    if (cond(e)) return e;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('o estado da atualização não chegou lá: ' + JSON.stringify(await ipc('atualizacao_estado')));
}

// The next request for `rota` waits until the test answers it: resolves to its response.
const segurar = (rota) => new Promise((r) => routes.set(rota, r));

test('a verificação mostra a versão nova e as notas, como texto', async () => {
  routes.set('/b/latest.json', Buffer.from(release(sign(m.dir, pacote, 'Zantor-9.1.0.exe'))));
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  await secao().getByText('Versão 9.1.0 disponível').waitFor();
  await secao().getByText('<b>sem marcação</b>', { exact: false }).waitFor();
  assert.equal(await secao().locator('b').count(), 0);
  await secao().scrollIntoViewIfNeeded();
  await screenshot(page, 'configuracoes-atualizacao');
});

test('durante uma nova verificação a oferta anterior some; se a verificação falha, ela volta', async () => {
  // The check waits on the server until the test answers: meanwhile no install can take the
  // offer the check is about to replace.
  const pedido = segurar('/b/latest.json');
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  const res = await pedido;
  await secao().getByRole('button', { name: 'Verificando…' }).waitFor();
  assert.equal(await secao().getByRole('button', { name: 'Instalar' }).count(), 0);
  assert.equal(await secao().getByText('Versão 9.1.0 disponível').count(), 0);
  await screenshot(page, 'configuracoes-atualizacao-verificando');
  res.writeHead(503).end();
  await secao().getByText('A verificação falhou').waitFor();
  // The core keeps what a failed check did not replace, and the page offers it again.
  await secao().getByRole('button', { name: 'Instalar' }).waitFor();
  await secao().getByText('Versão 9.1.0 disponível').waitFor();
});

test('um pacote com assinatura que não confere não é instalado', async () => {
  routes.set('/b/latest.json', Buffer.from(release(sign(m.dir, Buffer.from('outro arquivo'), 'outro.exe'))));
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  // The download waits on the server: while the package is on its way no new check can start.
  const pedido = segurar('/Zantor-9.1.0.exe');
  await secao().getByRole('button', { name: 'Instalar' }).click();
  const res = await pedido;
  await secao().getByRole('button', { name: 'Baixando e conferindo…' }).waitFor();
  assert.ok(await secao().getByRole('button', { name: 'Verificar atualização' }).isDisabled());
  routes.set('/Zantor-9.1.0.exe', pacote);
  res.writeHead(200, { 'Content-Length': pacote.length }).end(pacote);
  // Said once, by the title, and the core's sentence under it as a sentence.
  const recusado = secao().getByRole('alert').filter({ hasText: 'A atualização não foi instalada' });
  await recusado.getByText('A assinatura do pacote não confere.', { exact: true }).waitFor();
  assert.equal(await secao().getByText('a atualização não foi instalada:', { exact: false }).count(), 0);
  assert.ok(await secao().getByRole('button', { name: 'Verificar atualização' }).isEnabled());
  assert.equal(await secao().getByRole('button', { name: 'Instalar' }).count(), 0);
  const state = machineState(m.machine);
  assert.equal((state.launched || []).length, 0);
  await screenshot(page, 'configuracoes-atualizacao-recusada');
});

// "Instalar", another screen, back: the card still shows the download under way, with no check to
// press; the core refuses a second install meanwhile, so two installers can never start.
test('um download em curso continua no cartão depois de outra tela, e uma segunda instalação é recusada', async () => {
  routes.set('/b/latest.json', Buffer.from(release(sign(m.dir, Buffer.from('outro arquivo'), 'outro.exe'))));
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  const pedido = segurar('/Zantor-9.1.0.exe');
  await secao().getByRole('button', { name: 'Instalar' }).click();
  const res = await pedido;
  await outraTelaEVolta();
  await secao().getByRole('button', { name: 'Baixando e conferindo…' }).waitFor();
  assert.ok(await secao().getByRole('button', { name: 'Verificar atualização' }).isDisabled());
  assert.equal(await secao().getByText('Verifique se há uma versão mais nova do Zantor.').count(), 0);
  await secao().getByText('Versão 9.1.0 disponível').waitFor();
  await secao().scrollIntoViewIfNeeded();
  await screenshot(page, 'configuracoes-atualizacao-baixando-de-volta');
  await assert.rejects(ipc('atualizacao_instalar'),
    { message: 'a atualização para 9.1.0 já está sendo instalada: espere ela terminar' });
  await assert.rejects(ipc('atualizacao_verificar'),
    { message: 'a atualização para 9.1.0 já está sendo instalada: espere ela terminar' });
  routes.set('/Zantor-9.1.0.exe', pacote);
  res.writeHead(200, { 'Content-Length': pacote.length }).end(pacote);
  await secao().getByText('A assinatura do pacote não confere.', { exact: true }).waitFor();
  assert.equal(await secao().getByRole('button', { name: 'Instalar' }).count(), 0);
  assert.equal((machineState(m.machine).launched || []).length, 0);
});

test('uma verificação respondida enquanto o jogador está em outra tela aparece na volta', async () => {
  const pedido = segurar('/b/latest.json');
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  const res = await pedido;
  await outraTelaEVolta(async () => {
    const corpo = Buffer.from(release(sign(m.dir, pacote, 'Zantor-9.1.0.exe')));
    res.writeHead(200, { 'Content-Length': corpo.length }).end(corpo);
    routes.set('/b/latest.json', corpo);
    await estadoAte((e) => !e.andamento && e.oferta);
  });
  await secao().getByText('Versão 9.1.0 disponível').waitFor();
  await secao().getByRole('button', { name: 'Instalar' }).waitFor();
  assert.ok(await secao().getByRole('button', { name: 'Verificar atualização' }).isEnabled());
});

// The installer runs (its sign of life came) and has not taken the program's place yet: the card
// says so after any change of screen; when it then ends first, the program works on and the card
// says why.
test('o instalador aberto aparece no cartão depois de outra tela; se ele fecha antes de instalar, o cartão diz', async () => {
  await editMachineState(m.machine, (s) => { s.installerStart = 'holds'; });
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  await secao().getByRole('button', { name: 'Instalar' }).click();
  const aberto = secao().getByTestId('instalador-aberto');
  await aberto.waitFor();
  await outraTelaEVolta();
  await aberto.getByText('Instalador da versão 9.1.0 aberto').waitFor();
  assert.ok(await secao().getByRole('button', { name: 'Verificar atualização' }).isDisabled());
  assert.equal(await secao().getByRole('button', { name: 'Instalar' }).count(), 0);
  await secao().scrollIntoViewIfNeeded();
  await screenshot(page, 'configuracoes-atualizacao-instalador-aberto');
  await editMachineState(m.machine, (s) => { s.installerStart = 'dies'; });
  await secao().getByText('O instalador fechou antes de instalar (código 2), sem mudar nada. '
    + 'O Zantor continua aberto', { exact: false }).waitFor();
  await secao().getByText('A atualização não foi instalada', { exact: true }).waitFor();
  assert.ok(await secao().getByRole('button', { name: 'Verificar atualização' }).isEnabled());
  await screenshot(page, 'configuracoes-atualizacao-instalador-fechou');
  await editMachineState(m.machine, (s) => { delete s.installerStart; });
});

test('sem nada mais novo, a página diz que a versão é a mais recente', async () => {
  routes.set('/b/latest.json', Buffer.from(JSON.stringify({ version: '0.0.1' })));
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  await secao().getByText('Você já tem a versão mais recente.').waitFor();
  await screenshot(page, 'configuracoes-atualizacao-em-dia');
});

test('o Zantor aberto de novo depois de uma atualização que falhou começa no cartão que diz por quê', async () => {
  const motivo = 'O Zantor está aberto em outra conta deste computador. Peça para fechá-lo lá (Sair, no ícone do Zantor '
    + 'ao lado do relógio) e tente de novo.';
  // What the installer's own mode writes before it opens that Zantor again.
  execFileSync(env.zantor, ['--zt-instalacao', 'anotar-falha', '9.1.0', motivo],
    { env: { ...process.env, ZANTOR_MACHINE: m.machine }, stdio: 'ignore' });
  await page.goto('about:blank');
  await page.goto(url);
  const aviso = page.getByTestId('atualizacao-falhou');
  await aviso.waitFor({ timeout: 30000 });
  await page.locator('nav [data-area="configuracoes"][aria-current="page"]').waitFor();
  await aviso.getByText('A atualização para 9.1.0 não foi instalada', { exact: true }).waitFor();
  await aviso.getByText(motivo, { exact: true }).waitFor();
  await aviso.getByText('Tente de novo em “Verificar atualização”', { exact: false }).waitFor();
  // The keyboard starts on what the installer said; the next Tab is "Verificar atualização".
  await page.waitForFunction(() => document.activeElement && document.activeElement.dataset.testid === 'atualizacao-falhou');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Verificar atualização');
  // Brought into view whole, at 1200×800.
  await page.waitForTimeout(300);
  const caixa = await aviso.boundingBox();
  const tela = page.viewportSize();
  assert.ok(caixa && caixa.y >= 0 && caixa.y + caixa.height <= tela.height, JSON.stringify({ caixa, tela }));
  await screenshot(page, 'configuracoes-atualizacao-falhou');
  // A check says what is true now, and the note goes.
  routes.set('/b/latest.json', Buffer.from(JSON.stringify({ version: '0.0.1' })));
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  await secao().getByText('Você já tem a versão mais recente.').waitFor();
  assert.equal(await page.getByTestId('atualizacao-falhou').count(), 0);
  await page.goto('about:blank');
  await page.goto(url);
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
  assert.equal(await page.getByTestId('atualizacao-falhou').count(), 0);
  await page.locator('nav [data-area="configuracoes"]').click();
});

test('instalar confere o pacote, abre o instalador e o Zantor fecha', async () => {
  routes.set('/b/latest.json', Buffer.from(release(sign(m.dir, pacote, 'Zantor-9.1.0.exe'))));
  await secao().getByRole('button', { name: 'Verificar atualização' }).click();
  const antes = (machineState(m.machine).launched || []).length;
  await secao().getByRole('button', { name: 'Instalar' }).click();
  // The program ends by itself, in order, once the installer has started.
  let timer;
  const ended = await Promise.race([program.exited, new Promise((r) => { timer = setTimeout(() => r(null), 60000); })]);
  clearTimeout(timer);
  assert.deepEqual(ended, { code: 0, signal: null });
  const state = machineState(m.machine);
  assert.equal(state.launched.length, antes + 1);
  const lancado = state.launched[antes];
  // A folder made new for this update holds the package; the installer learns which copy hands
  // over to it (the program's own process id, as Windows would give it) and its file, which it
  // starts again when the install fails.
  assert.match(lancado.exe, /\\Zantor-atualizacao-[0-9a-f]{16}\\Zantor-9\.1\.0-instalador\.exe$/);
  const pid = 0x40000000 + program.child.pid * 4;
  assert.deepEqual(lancado.args, ['/P', `/ENTREGA=${pid}`, `/REABRIR=${state.self.exePath}`]);
  program = null;
  // The page left open (on Windows an Edge window that outlives the program) says what happens:
  // the update is being installed and the installer opens the new version, not "open Zantor again".
  const dialog = page.getByRole('alertdialog', { name: 'O Zantor está sendo atualizado para a versão 9.1.0' });
  await dialog.waitFor({ timeout: 20000 });
  assert.equal(await dialog.getByTestId('encerrado-atualizacao').innerText(), 'O instalador está pondo a versão 9.1.0 no '
    + 'lugar desta e abre o Zantor novo sozinho quando terminar: não é preciso abrir o Zantor.');
  assert.equal(await dialog.getByText('abra o Zantor de novo', { exact: false }).count(), 0);
  await dialog.getByText('Esta janela não mostra mais nada atual e pode ser fechada.').waitFor();
  await screenshot(page, 'atualizacao-entregue-ao-instalador');
});
