// "Monitor ao vivo"'s Memória card (the figures, the heavy applications, the confirmed close and
// what it freed) and "Ferramentas rápidas"' Sentinela card (a miner in a temporary folder and a fake svchost.exe
// outside the Windows folder, ended and checked by Defender behind a confirmation).
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, editMachine, env, launchBrowser, machineState, newMachine, screenshot, startProgram,
  test } from './lib.mjs';

let m, program, browser, page, url;

const PROCESSOS = [
  { pid: 20000, name: 'editor.exe', path: 'C:\\Program Files\\Editor\\editor.exe', privateBytes: 629145600 },
  { pid: 20004, name: 'xmrig-helper.exe', path: 'C:\\Users\\Gamer\\AppData\\Local\\Temp\\x\\xmrig-helper.exe' },
  { pid: 20008, name: 'svchost.exe', path: 'C:\\WindowsX\\svchost.exe' },
  { pid: 20012, name: 'planilha.exe', path: 'C:\\Apps\\planilha.exe', privateBytes: 314572800 },
  { pid: 20016, name: '<b>x</b>.exe', path: 'C:\\Apps\\x.exe', privateBytes: 209715200 },
];
const JANELAS = [
  { handle: 101, pid: 7020, visible: true, owner: 0 },
  { handle: 102, pid: 5980, visible: true, owner: 0 },
  { handle: 103, pid: 6344, visible: true, owner: 0 },
  { handle: 104, pid: 20000, visible: true, owner: 0, onClose: 'exit' },
  { handle: 105, pid: 20012, visible: true, owner: 0 },
  { handle: 106, pid: 20016, visible: true, owner: 0 },
];
const DEFENDER = 'C:\\Program Files\\Windows Defender\\MpCmdRun.exe';

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  await editMachine(m.machine, (t) => t.replace(/"processes":\s*\[/, '"processes": [' + PROCESSOS.map((p) => JSON.stringify(p)).join(', ') + ', ')
    .replace(/^\{/, '{"topWindows": ' + JSON.stringify(JANELAS) + ', "programs": '
      + JSON.stringify({ [DEFENDER]: { exitCode: 2, durationMs: 500 } }) + ', '));
  const pasta = path.join(m.machine, 'c', 'Program Files', 'Windows Defender');
  mkdirSync(pasta, { recursive: true });
  writeFileSync(path.join(pasta, 'MpCmdRun.exe'), 'MZ');
  // The scan takes only a file that exists.
  mkdirSync(path.join(m.machine, 'c', 'WindowsX'), { recursive: true });
  writeFileSync(path.join(m.machine, 'c', 'WindowsX', 'svchost.exe'), 'MZ');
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

test('Memória mostra a RAM e os programas pesados com janela, do maior ao menor', async () => {
  await page.locator('nav [data-area="monitor"]').click();
  const card = page.locator('#memoria');
  await card.getByTestId('memoria-status').waitFor();
  const linhas = card.getByTestId('memoria-pesados').locator('tbody tr');
  await linhas.first().waitFor();
  const nomes = await linhas.locator('.mem-name').evaluateAll((els) => els.map((e) => e.firstChild.textContent));
  assert.deepEqual(nomes, ['editor.exe', 'chrome.exe', 'planilha.exe', 'slack.exe', 'Discord.exe', '<b>x</b>.exe']);
  // A machine text stays text; a name the close refuses gets no close button.
  assert.equal(await card.locator('.mem-name b').count(), 0);
  await linhas.nth(5).getByText('feche pelo próprio programa').waitFor();
  await assert.doesNotReject(linhas.nth(1).getByText('navegador: feche as abas que não usa').waitFor());
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, 'monitor-memoria');
});

test('Fechar pede confirmação e diz quanto liberou', async () => {
  const card = page.locator('#memoria');
  const editor = card.locator('tbody tr', { hasText: 'editor.exe' });
  await editor.getByRole('button', { name: 'Fechar', exact: true }).click();
  await editor.getByText('Fechar editor.exe? O que não estiver salvo pode se perder.').waitFor();
  await editor.getByRole('button', { name: 'Fechar agora' }).click();
  await card.getByTestId('memoria-liberado').getByText('Fechar editor.exe liberou 600 MB.').waitFor({ timeout: 15000 });
  await card.locator('tbody tr', { hasText: 'editor.exe' }).waitFor({ state: 'detached' });

  const planilha = card.locator('tbody tr', { hasText: 'planilha' });
  await planilha.getByRole('button', { name: 'Fechar', exact: true }).click();
  await planilha.getByRole('button', { name: 'Fechar agora' }).click();
  await card.getByTestId('memoria-liberado').getByText(/ainda está aberto ou não devolveu memória/).waitFor({ timeout: 15000 });
  await card.scrollIntoViewIfNeeded();
  await screenshot(page, 'monitor-memoria-fechado');
});

test('Sentinela acha o minerador e o falso svchost com os motivos', async () => {
  await page.locator('nav [data-area="ferramentas"]').click();
  const card = page.locator('#sentinela');
  await card.getByRole('button', { name: 'Procurar agora' }).click();
  const itens = card.getByTestId('suspeito');
  await itens.first().waitFor({ timeout: 15000 });
  assert.equal(await itens.count(), 2);
  await itens.nth(0).getByText('nome de programa de mineração de criptomoeda').waitFor();
  await itens.nth(0).getByText('roda de uma pasta temporária ou escondida (C:\\Users\\Gamer\\AppData\\Local\\Temp\\x\\xmrig-helper.exe)').waitFor();
  await itens.nth(1).getByText('usa o nome de um processo do Windows, mas roda fora da pasta do Windows (C:\\WindowsX\\svchost.exe)').waitFor();
  assert.equal(await card.getByText('risco alto').count(), 2);
  await screenshot(page, 'ferramentas-sentinela');
});

test('Verificar com o Defender e Encerrar, cada um depois de confirmar', async () => {
  const card = page.locator('#sentinela');
  const falso = card.getByTestId('suspeito').filter({ hasText: 'WindowsX' });
  await falso.getByRole('button', { name: 'Verificar com o Defender' }).click();
  await falso.getByRole('button', { name: 'Verificar', exact: true }).click();
  await falso.getByText('O Windows Defender achou ameaça e tratou (quarentena). Reinicie o PC e rode uma verificação completa.')
    .waitFor({ timeout: 15000 });
  const launched = machineState(m.machine).launched;
  assert.equal(launched.at(-1).params, '-Scan -ScanType 3 -File "C:\\WindowsX\\svchost.exe"');

  const minerador = card.getByTestId('suspeito').filter({ hasText: 'xmrig-helper.exe' });
  await minerador.getByRole('button', { name: 'Encerrar', exact: true }).click();
  await minerador.getByText('Encerrar xmrig-helper.exe? O que ele não salvou se perde.').waitFor();
  await minerador.getByRole('button', { name: 'Encerrar agora' }).click();
  await minerador.waitFor({ state: 'detached', timeout: 15000 });
  const procs = machineState(m.machine).processes;
  assert.ok(!procs.some((p) => p.pid === 20004), 'o minerador saiu da tabela');
  await screenshot(page, 'ferramentas-sentinela-acoes');
});
