// What an administrator's request of an interrupted session leaves when nothing matches it for
// certain: the record of sent batches is a folder (always unreadable), and the request's answer is
// cut short, so only the value the program read before sending is left. On the page: the change in
// words, the record's trouble with what to do (at the start, and on the Turbo card for the item
// that cannot go out), and the undo that says it needs the program opened as administrator.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, editMachineState, env, launchBrowser, machineState, newMachine, screenshot, startProgram,
  test } from './lib.mjs';

let m, program, browser, page, url;

const DADOS = 'C:\\Users\\Gamer\\AppData\\Local\\Zantor';
const service = () => machineState(m.machine).services.VortexControlSvc;

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  const gamer = path.join(m.machine, 'c', 'Users', 'Gamer');
  const dados = path.join(gamer, 'AppData', 'Local', 'Zantor');
  mkdirSync(path.join(dados, 'elev'), { recursive: true });
  // The record of sent batches, a folder where its file should be.
  mkdirSync(path.join(dados, 'state', 'elev-enviados.json'), { recursive: true });
  // The request of a batch that stopped the maker's service, and its answer cut short.
  const stem = '4242-1700000000';
  writeFileSync(path.join(dados, 'elev', `req-${stem}.json`), JSON.stringify({
    protocol: 2, parentPid: 4242, dryRun: false,
    ops: [{ op: 'apply', actionId: 'A-SVC-OEM-DISABLE', target: { kind: 'service', name: 'VortexControlSvc' },
      params: {}, profile: 'meu', itemKey: 'svc|A-SVC-OEM-DISABLE|vortexcontrolsvc',
      before: { delayed: true, running: true, startType: 2 } }],
  }));
  writeFileSync(path.join(dados, 'elev', `resp-${stem}.json`),
    '{"protocol":2,"results":[{"current":null,"desired":null,"index":0,"message":"aplicado","ok":true,"snapshot":{"ac');
  await editMachineState(m.machine, (s) => {
    s.services.VortexControlSvc.startType = 4;
    s.services.VortexControlSvc.state = 1;
  });
  writeFileSync(path.join(gamer, 'perfis.toml'), 'schema = "pravik.profiles/2"\n'
    + '[[profiles]]\nid = "meu"\nname = "Meu perfil"\nstop_services = ["VortexControlSvc"]\n');
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
  page.on('dialog', () => assert.fail('a página abriu um diálogo'));
  await page.goto(url);
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  if (m) m.cleanup();
});

test('o pedido guardado é dito em palavras, com o que fazer, e o desfazer diz que precisa do administrador', async () => {
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
  const avisos = page.locator('.banner').filter({ hasText: 'Avisos' });
  await avisos.getByText(`o registro dos pedidos de administrador enviados (${DADOS}\\state\\elev-enviados.json) é `
    + 'uma pasta, não um arquivo: feche o Zantor, apague ou renomeie essa pasta e abra o Zantor de novo. Até lá, '
    + 'nenhum pedido novo de administrador é enviado').waitFor();
  await avisos.getByText('um pedido de administrador de uma sessão interrompida não pôde ser conferido (o registro dos '
    + 'pedidos enviados não pôde ser lido): o serviço VortexControlSvc pode ter sido parado e desativado. O valor de '
    + 'antes, lido pelo Zantor ao enviar o pedido, foi guardado, mas sem a assinatura do ajudante de administrador: '
    + 'para desfazer, abra o Zantor como administrador e use "Reverter tudo". Os arquivos do pedido foram guardados '
    + `em ${DADOS}\\state\\pedidos-guardados`).waitFor();
  // Kept, not deleted.
  const guardados = path.join(m.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Zantor', 'state',
    'pedidos-guardados');
  assert.ok(existsSync(path.join(guardados, 'req-4242-1700000000.json')));
  assert.ok(existsSync(path.join(guardados, 'resp-4242-1700000000.json')));
  await avisos.scrollIntoViewIfNeeded();
  await screenshot(page, 'pedidos-guardados-avisos');

  // "Reverter tudo": without the helper's signature, the page says what to do instead of asking.
  const pending = page.locator('#pendentes');
  await pending.getByRole('button', { name: 'Reverter tudo' }).click();
  await pending.getByRole('button', { name: 'Confirmar' }).click();
  const failures = page.getByTestId('falhas-ao-desfazer');
  await failures.getByText('Abra o Zantor como administrador e use Reverter tudo, ou descarte o registro',
    { exact: false }).waitFor();
  assert.equal(machineState(m.machine).elevationPrompts || 0, 0, 'nenhum aviso do Windows');
  assert.equal(service().startType, 4, 'ainda desativado: só o administrador põe de volta');
  await failures.scrollIntoViewIfNeeded();
  await screenshot(page, 'pedidos-guardados-desfazer');
  // Given up (the user will put it back by hand): the item is then the Turbo's to apply again.
  await failures.getByRole('button', { name: 'Descartar registro' }).click();
  await failures.getByRole('button', { name: 'Confirmar' }).click();
  await page.getByText('Registro descartado.').waitFor();
  await failures.waitFor({ state: 'detached' });
});

test('no cartão do Turbo, o ajuste de administrador que não sai diz o que fazer com o registro', async () => {
  await page.getByLabel('Arquivo de perfis (.toml ou .json)').fill('C:\\Users\\Gamer\\perfis.toml');
  await page.getByRole('button', { name: 'Carregar arquivo' }).click();
  await page.locator('li[data-profile="meu"]').getByRole('button', { name: 'Ativar' }).click();
  await page.getByTestId('perfil-ativo').getByText('Meu perfil').waitFor();
  const nao = page.getByTestId('nao-rodaram');
  await nao.getByText('1 ajuste deste perfil não rodou').waitFor();
  const linha = await nao.locator('li').innerText();
  assert.match(linha, /VortexControlSvc/);
  assert.ok(linha.endsWith('é uma pasta, não um arquivo: feche o Zantor, apague ou renomeie essa pasta e abra o '
    + 'Zantor de novo'), linha);
  await page.locator('.card.turbo').scrollIntoViewIfNeeded();
  await screenshot(page, 'pedidos-guardados-turbo');
  await page.locator('.card.turbo').getByRole('button', { name: 'Desligar' }).click();
  await page.getByTestId('perfil-ativo').getByText('nenhum').waitFor();
});
