// The OBS card of the settings against the obs-websocket stand-in (python3-websockets, started
// here with Debian's /usr/bin/python3 on a free loopback port): not configured, OBS closed, a
// refused password, connected with the server's versions, and forgetting the settings. The
// password is only ever typed: never shown back, never in the page's text.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, env, launchBrowser, machineState, machineText, newMachine, screenshot, startProgram, test,
   } from './lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const standinScript = path.join(here, '..', 'support', 'obs_standin.py');

let m, program, browser, page, obs;

// Starts the stand-in; resolves once it listens.
function startStandin(config) {
  const child = spawn('/usr/bin/python3', ['-u', standinScript, JSON.stringify(config)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const events = [];
  lines.on('line', (l) => events.push(JSON.parse(l)));
  const ready = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('o substituto do OBS não abriu a porta em 30 s')), 30000);
    lines.on('line', (l) => {
      const e = JSON.parse(l);
      if (e.event === 'listening') {
        clearTimeout(timer);
        resolve(e.port);
      }
    });
  });
  return {
    ready,
    events,
    command: (c) => child.stdin.write(JSON.stringify(c) + '\n'),
    stop: () => new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    }),
  };
}

const SENHA = 'senha-do-obs-ÇÃ';
const estado = () => page.getByTestId('obs-estado');
const card = () => page.locator('#obs');

before(async () => {
  m = newMachine();
  obs = startStandin({ password: SENHA, obsVersion: '30.2.3' });
  await obs.ready;
  program = startProgram(env.zantor, m.machine);
  const url = (await program.firstLine).slice('Zantor: '.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
  await page.goto(url);
  await page.locator('nav button[data-area="configuracoes"]').click();
  await page.getByRole('heading', { level: 1, name: 'Configurações' }).waitFor();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  if (obs) await obs.stop();
  if (m) m.cleanup();
});

test('sem nada guardado o cartão diz que o OBS não está configurado', async () => {
  await estado().getByText('Não configurado: informe a porta e a senha do servidor WebSocket do OBS.').waitFor();
  assert.equal(await page.getByLabel('Porta').inputValue(), '4455');
  assert.equal(await page.getByLabel('Senha do servidor WebSocket').getAttribute('type'), 'password');
  assert.equal(await card().getByRole('button', { name: 'Esquecer' }).isDisabled(), true);
  await card().scrollIntoViewIfNeeded();
  await screenshot(page, 'configuracoes-obs');
});

test('uma porta onde nada escuta: esperando o OBS, com o texto do núcleo; porta inválida recusada', async () => {
  await page.getByLabel('Porta').fill('1023');
  await card().getByRole('button', { name: 'Salvar' }).click();
  await card().getByRole('alert').getByText('porta inválida (o padrão do OBS é 4455)').waitFor();

  await page.getByLabel('Porta').fill('abc');
  await card().getByRole('button', { name: 'Salvar' }).click();
  await card().getByRole('alert').getByText(/um número de 1024 a 65535/).waitFor();

  // A port nothing listens on: one the system just gave and took back.
  const livre = await new Promise((resolve) => {
    import('node:net').then(({ createServer }) => {
      const s = createServer();
      s.listen(0, '127.0.0.1', () => {
        const p = s.address().port;
        s.close(() => resolve(p));
      });
    });
  });
  await page.getByLabel('Porta').fill(String(livre));
  await card().getByRole('button', { name: 'Salvar' }).click();
  await estado().getByText('Esperando o OBS abrir.').waitFor({ timeout: 15000 });
  await page.getByTestId('obs-mensagem')
    .getByText(`OBS fechado ou servidor WebSocket desligado (porta ${livre})`).waitFor();
});

test('a senha errada é recusada pelo OBS; a certa conecta e mostra as versões', async () => {
  await page.getByLabel('Porta').fill(String(await obs.ready));
  await page.getByLabel('Senha do servidor WebSocket').fill('errada');
  await card().getByRole('button', { name: 'Salvar' }).click();
  await estado().getByText('O OBS recusou a conexão.').waitFor({ timeout: 15000 });
  await page.getByTestId('obs-mensagem').getByText('senha recusada pelo OBS').waitFor();
  assert.equal(await page.getByLabel('Senha do servidor WebSocket').inputValue(), '', 'a senha some do campo');
  await screenshot(page, 'configuracoes-obs-senha-recusada');

  await page.getByLabel('Senha do servidor WebSocket').fill(SENHA);
  await page.getByLabel('Senha do servidor WebSocket').press('Enter');
  await estado().getByText(/Conectado ao OBS 30\.2\.3/).waitFor({ timeout: 15000 });
  await estado().getByText('(obs-websocket 5.5.2, porta ' + (await obs.ready) + ')').waitFor();
  await estado().getByText(/60 fps/).waitFor({ timeout: 15000 });
  assert.ok(obs.events.some((e) => e.event === 'identify' && e.ok), 'o servidor conferiu a senha');
  // OBS starts streaming: the next poll says so.
  obs.command({ cmd: 'set', stream: { outputActive: true, outputTotalFrames: 1200 } });
  await estado().getByText('Transmitindo').waitFor({ timeout: 15000 });
  await card().scrollIntoViewIfNeeded();
  await screenshot(page, 'configuracoes-obs-conectado');

  // The password never comes back: not in the field, not in the page's text, not in an answer.
  assert.equal(await page.getByLabel('Senha do servidor WebSocket').inputValue(), '');
  assert.equal((await page.content()).includes(SENHA), false);
  const machineJson = machineText(m.machine);
  assert.ok(machineJson.includes('pravik-setup/obs-websocket'), 'guardada no gerenciador de credenciais');
});

test('"Esquecer" apaga a porta e a senha e o OBS volta a não configurado', async () => {
  await card().getByRole('button', { name: 'Esquecer' }).click();
  await card().getByRole('button', { name: 'Apagar' }).click();
  await estado().getByText('Não configurado: informe a porta e a senha do servidor WebSocket do OBS.')
    .waitFor({ timeout: 15000 });
  assert.equal(await page.getByLabel('Porta').inputValue(), '4455');
  const machineJson = machineState(m.machine);
  assert.equal(machineJson.credentials, undefined);
  assert.ok(obs.events.some((e) => e.event === 'closed' && e.code === 1000), 'a conexão fechou em ordem');
});
