// The settings screen and the desktop program's life on the simulated machine: the automatic mode
// switching the Turbo when a known game starts and stops, start with Windows in the registry, the
// live view's interval, the user's games, a second launch, and "Sair" from the tray.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, env, launchBrowser, machineState, newMachine, screenshot, startProgram, test,
   } from './lib.mjs';

let m, program, browser, page, url;

const stateFile = (name) => path.join(m.machine, 'c/Users/Gamer/AppData/Local/Zantor/state', name);
const desktop = () => machineState(m.machine).desktop || {};
const auto = () => page.getByTestId('auto-agora');
const pill = () => page.getByTestId('auto-status');

before(async () => {
  m = newMachine();
  // No game running at the start: the fixture's Valorant ends.
  dev(m.machine, 'proc', 'stop', '9436');
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  if (m) m.cleanup();
});

test('a tela de configurações mostra o modo automático, os jogos, o início com o Windows e o intervalo', async () => {
  await page.goto(url);
  await page.locator('nav button[data-area="configuracoes"]').click();
  await page.getByRole('heading', { level: 1, name: 'Configurações' }).waitFor();
  await auto().getByText('Aguardando um jogo abrir.').waitFor();
  // The header shows the automatic mode from the start, before any game was seen.
  await pill().getByText('Automático: aguardando um jogo').waitFor();
  await page.getByRole('switch', { name: 'Modo automático' }).and(page.locator('[aria-checked="true"]')).waitFor();
  await page.getByText('Sem escolha: Jogo + Live quando o OBS está aberto, senão Competitivo.').waitFor();
  await page.getByRole('switch', { name: 'Iniciar com o Windows' }).and(page.locator('[aria-checked="false"]')).waitFor();
  await page.getByTestId('intervalo-atual').getByText('Uma leitura a cada 2 s').waitFor();
  const known = page.getByRole('list', { name: 'Jogos reconhecidos pelo Zantor' }).getByRole('listitem');
  assert.equal(await known.count(), 12);
  await page.getByRole('button', { name: 'Mostrar todos os 48' }).click();
  assert.equal(await known.count(), 48);
  await screenshot(page, 'configuracoes');
});

test('o modo automático liga e desliga como o núcleo confirma', async () => {
  const sw = page.getByRole('switch', { name: 'Modo automático' });
  await sw.click();
  await page.getByRole('switch', { name: 'Modo automático' }).and(page.locator('[aria-checked="false"]')).waitFor();
  await auto().getByText('Desligado: o Turbo só muda quando você mandar.').waitFor();
  await pill().getByText('Automático desligado').waitFor();
  assert.deepEqual(JSON.parse(readFileSync(stateFile('zantor.json'), 'utf8')), { enabled: false, modo: null });
  await sw.click();
  await page.getByRole('switch', { name: 'Modo automático' }).and(page.locator('[aria-checked="true"]')).waitFor();

  const radios = page.getByRole('radiogroup', { name: 'Turbo do modo automático' });
  await radios.getByRole('radio', { name: 'Competitivo' }).click();
  await radios.getByRole('radio', { name: 'Competitivo' }).and(page.locator('[aria-checked="true"]')).waitFor();
  await page.getByText('Escolhido: Competitivo.').waitFor();
  assert.deepEqual(JSON.parse(readFileSync(stateFile('zantor.json'), 'utf8')), { enabled: true, modo: 'competitivo' });
});

test('um jogo conhecido liga o Turbo escolhido, e a tela mostra na hora; uma segunda abertura não mexe em nada', { guard: 90 }, async () => {
  const pid = dev(m.machine, 'proc', 'start', 'cs2.exe').trim();
  await auto().getByText('Counter-Strike 2').waitFor({ timeout: 15000 });
  await auto().getByText('Turbo Competitivo').waitFor();
  await auto().getByText('ligado pelo automático').waitFor();
  await pill().getByText('Automático: Counter-Strike 2 · Turbo Competitivo').waitFor();
  await screenshot(page, 'configuracoes-jogo-aberto');

  // A second launch only calls the first one: no engine of its own, no crash revert.
  const store = stateFile('snapshots.json');
  const before = readFileSync(store, 'utf8');
  assert.ok(JSON.parse(before).snapshots?.length > 0 || before.length > 40, 'o Turbo deixou registros');
  const fronts = desktop().window?.frontRequests || 0;
  const second = spawnSync(env.zantor, [], {
    env: { ...process.env, ZANTOR_MACHINE: m.machine, ZANTOR_BROWSER: 'none' }, encoding: 'utf8', timeout: 30000,
  });
  assert.equal(second.status, 0);
  assert.equal(second.stdout, '', 'a segunda cópia não abre janela nem endereço');
  assert.equal(readFileSync(store, 'utf8'), before);
  assert.equal(desktop().window.frontRequests, fronts + 1);

  // The game ends: 15 s later the Turbo goes off by itself.
  dev(m.machine, 'proc', 'stop', pid);
  await auto().getByText('Aguardando um jogo abrir.').waitFor({ timeout: 10000 });
  await auto().getByText('Turbo Competitivo').waitFor({ state: 'detached', timeout: 30000 });
  await pill().getByText('Automático: aguardando um jogo').waitFor();
});

test('iniciar com o Windows grava e apaga o valor Run', async () => {
  const run = () => dev(m.machine, 'reg', 'get', 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run', 'Zantor');
  await page.getByRole('switch', { name: 'Iniciar com o Windows' }).click();
  await page.getByRole('switch', { name: 'Iniciar com o Windows' }).and(page.locator('[aria-checked="true"]')).waitFor();
  assert.equal(run(), 'Zantor\tREG_SZ\t"C:\\Program Files\\Zantor\\Zantor.exe" --bandeja\n');
  await page.getByRole('switch', { name: 'Iniciar com o Windows' }).click();
  await page.getByRole('switch', { name: 'Iniciar com o Windows' }).and(page.locator('[aria-checked="false"]')).waitFor();
  assert.throws(run);
});

test('o intervalo do monitor ao vivo é o que o núcleo respondeu e volta ao abrir a página', async () => {
  const group = page.getByRole('radiogroup', { name: 'Intervalo do monitor ao vivo' });
  await group.getByRole('radio', { name: '5 s' }).click();
  await page.getByTestId('intervalo-atual').getByText('Uma leitura a cada 5 s').waitFor();
  await page.reload();
  await page.locator('nav button[data-area="configuracoes"]').click();
  await page.getByTestId('intervalo-atual').getByText('Uma leitura a cada 5 s').waitFor();
});

test('os jogos do usuário entram na lista, e o que não é nome de executável é recusado', async () => {
  const input = page.getByLabel('Nome do executável (use * para qualquer trecho, ex.: MeuJogo*.exe)');
  await input.fill('MeuJogo*.exe');
  await page.getByRole('button', { name: 'Adicionar' }).click();
  const mine = page.getByRole('list', { name: 'Seus jogos' });
  await mine.getByText('MeuJogo*.exe').waitFor();
  assert.deepEqual(JSON.parse(readFileSync(stateFile('watch_only.json'), 'utf8')), ['MeuJogo*.exe']);
  await input.fill('C:\\Jogos\\x.exe');
  await page.getByRole('button', { name: 'Adicionar' }).click();
  await page.getByRole('alert').getByText('use só o nome do executável, sem pasta nem caracteres especiais').waitFor();
  await screenshot(page, 'configuracoes-jogos');

  // A watched game counts like a known one.
  const pid = dev(m.machine, 'proc', 'start', 'meujogo_dx12.exe').trim();
  await auto().getByText('meujogo_dx12', { exact: true }).waitFor({ timeout: 15000 });
  dev(m.machine, 'proc', 'stop', pid);
  await page.getByRole('button', { name: 'Tirar MeuJogo*.exe da lista' }).click();
  await page.getByText('Nenhum jogo adicionado por você.').waitFor();
  assert.deepEqual(JSON.parse(readFileSync(stateFile('watch_only.json'), 'utf8')), []);
});

test('uma cópia feita sem a chave de publicação diz que não recebe atualizações, sem oferecer a verificação', async () => {
  const card = page.locator('#atualizacoes');
  await card.getByText('Esta cópia não recebe atualizações automáticas.').waitFor();
  assert.equal(await card.getByRole('button', { name: 'Verificar atualização' }).count(), 0);
  // Where to get a newer one: the page the build names, as text.
  assert.equal(await card.getByTestId('onde-baixar').innerText(), 'Para ter uma versão mais nova, baixe o instalador '
    + 'dela (Zantor-<versão>.exe) na página do Zantor, zantor.tessmark.com, e rode-o: ele substitui esta.');
  assert.equal(await card.locator('a').count(), 0, 'texto, não um link que levaria a janela embora');
  // The notices of the tests before would cover the card in the picture.
  // Each closed as its button's click does; on a busy machine a notice may go by its own timer
  // between finding it and a pointer's click, so the clicks are the page's own.
  for (let i = 0; i < 50 && await page.getByRole('button', { name: 'Fechar aviso' }).count(); i++) {
    await page.evaluate(() => document.querySelectorAll('.toast-close').forEach((b) => b.click()));
  }
  assert.equal(await page.getByRole('button', { name: 'Fechar aviso' }).count(), 0);
  await card.evaluate((el) => el.scrollIntoView({ block: 'center' }));
  await screenshot(page, 'configuracoes-atualizacao-sem-chave');
});

test('"Sair" na bandeja encerra o programa em ordem', async () => {
  assert.match(dev(m.machine, 'tray'), /Sair \(desliga o Turbo e desfaz tudo\)/);
  const child = program.child;
  const ended = child.exitCode !== null ? Promise.resolve(child.exitCode)
    : new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  dev(m.machine, 'tray', 'click', 'quit');
  assert.equal(await ended, 0);
  program = null;
  // The page left open says that the program ended, over the stale screen.
  await page.getByRole('alertdialog', { name: 'O Zantor foi encerrado' }).waitFor();
  await screenshot(page, 'encerrado');
  assert.equal(desktop().tray, undefined);
  assert.ok(existsSync(stateFile('zantor.json')));
});
