// The "Restaurar padrões" screen on a machine a tweak pack went over, used from a standard account
// (the prompt is approved with another administrator's password, so the elevated copy runs as that
// account): the changed settings and services riskiest first, two of them put back (one by the
// program's elevated copy, one by the program itself), the undo card still naming them after the
// program restarts, the undo, and a declined elevation prompt that changes nothing.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, editMachine, env, launchBrowser, newMachine, screenshot, startProgram, test,
   } from './lib.mjs';

let m, program, browser, page, url;

// Edits machine.json as text (its 64-bit numbers do not survive a JavaScript number).
const regDword = (key, name) => {
  try {
    return dev(m.machine, 'reg', 'get', key, name).trim().split('\t')[2].split(' ')[0];
  } catch {
    return null;  // the value does not exist
  }
};
const PRIORIDADE = 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\PriorityControl';
const GAMEBAR = 'HKCU\\Software\\Microsoft\\GameBar';
const item = (id) => page.locator(`li.restore-item[data-id="${id}"]`);
const result = (id) => page.getByTestId('restore-result').locator(`li[data-id="${id}"]`);

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  // What a tweak pack leaves behind.
  dev(m.machine, 'reg', 'set', PRIORIDADE, 'Win32PrioritySeparation', 'REG_DWORD', '26');
  dev(m.machine, 'reg', 'set', GAMEBAR, 'AutoGameModeEnabled', 'REG_DWORD', '0');
  dev(m.machine, 'reg', 'set', 'HKLM\\SOFTWARE\\Microsoft\\Windows\\Dwm', 'OverlayTestMode', 'REG_DWORD', '5');
  dev(m.machine, 'reg', 'set', 'HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Multimedia\\SystemProfile\\Tasks\\Games',
    'Scheduling Category', 'REG_SZ', '<img src=x onerror=alert(1)>High');
  dev(m.machine, 'reg', 'set', 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management',
    'PagingFiles', 'REG_MULTI_SZ', '[]');
  await editMachine(m.machine, (t) => t.replace(/"services":\s*\{/, '"services": {"SysMain": {"displayName": "SysMain", "type": 32, '
    + '"startType": 4, "state": 1}, "WSearch": {"displayName": "Windows Search", "type": 16, "startType": 4, "state": 1}, '));
  // A standard account: the administrator who approves the prompt has a profile of its own.
  await editMachine(m.machine, (t) => t.replace(/^\{/, '{\n  "elevatedEnv": {"LOCALAPPDATA": "C:\\\\Users\\\\Admin\\\\AppData\\\\Local", '
    + '"USERPROFILE": "C:\\\\Users\\\\Admin", "USERNAME": "Admin"},'));
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
  page.on('dialog', () => assert.fail('a página abriu um diálogo'));
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  if (m) m.cleanup();
});

test('a tela lista o que está fora do padrão, do mais arriscado ao mais leve', async () => {
  await page.goto(url);
  await page.locator('nav button[data-area="restaurar"]').click();
  await page.getByRole('heading', { level: 1, name: 'Restaurar padrões' }).waitFor();
  await page.getByRole('heading', { name: 'Fora do padrão do Windows' }).waitFor();
  const ids = await page.locator('li.restore-item').evaluateAll((els) => els.map((e) => e.dataset.id));
  assert.deepEqual(ids, ['paginacao', 'prioridade', 'servico-sysmain', 'mmcss-jogos', 'servico-wsearch',
    'modo-de-jogo', 'mpo']);
  // Current and default values in words; a value that looks like markup stays text.
  await item('prioridade').getByText('26 (0x1A)').waitFor();
  await item('prioridade').getByText('2 (padrão)').waitFor();
  await item('mmcss-jogos').getByText('categoria <img src=x onerror=alert(1)>High', { exact: false }).waitFor();
  assert.equal(await page.locator('li.restore-item img').count(), 0);
  await item('servico-sysmain').getByText('automático').waitFor();
  // The marked ones come checked; MPO does not.
  assert.equal(await item('prioridade').getByRole('checkbox').isChecked(), true);
  assert.equal(await item('mpo').getByRole('checkbox').isChecked(), false);
  await page.getByText('Nenhuma restauração para desfazer.').waitFor();
  await screenshot(page, 'restaurar');
});

test('restaura dois itens: eles voltam ao padrão', async () => {
  // Only the priority (the elevated copy's) and Game Mode (the program's own).
  for (const id of ['paginacao', 'servico-sysmain', 'mmcss-jogos', 'servico-wsearch']) {
    await item(id).getByRole('checkbox').uncheck();
  }
  await page.getByText('2 itens selecionados').waitFor();
  await page.getByRole('button', { name: 'Restaurar selecionados' }).click();
  const confirm = page.getByRole('group', { name: 'Confirmar a restauração' });
  await confirm.getByText('1 item precisa de permissão de administrador', { exact: false }).waitFor();
  await confirm.getByText('1 item só vale depois de reiniciar o PC', { exact: false }).waitFor();
  await screenshot(page, 'restaurar-confirmacao');
  await confirm.getByRole('button', { name: 'Confirmar e restaurar' }).click();
  await result('prioridade').getByText('feito').waitFor();
  await result('modo-de-jogo').getByText('feito').waitFor();
  await page.getByText('Ponto de restauração do sistema criado', { exact: false }).waitFor();
  await page.getByText('Reinicie o PC').waitFor();
  assert.equal(regDword(PRIORIDADE, 'Win32PrioritySeparation'), '2');
  assert.equal(regDword(GAMEBAR, 'AutoGameModeEnabled'), '1');
  await item('prioridade').waitFor({ state: 'detached' });
  assert.equal(await item('modo-de-jogo').count(), 0);
  await item('paginacao').waitFor();
  await page.getByRole('heading', { name: 'Desfazer a última restauração' }).waitFor();
  await page.getByTestId('backup-itens').getByText('Prioridade do processador alterada; Modo de Jogo do Windows desligado').waitFor();
  await page.getByTestId('restore-result').scrollIntoViewIfNeeded();
  await screenshot(page, 'restaurar-resultado');
  await page.getByRole('heading', { name: 'Desfazer a última restauração' }).scrollIntoViewIfNeeded();
  await screenshot(page, 'restaurar-desfazer');
});

test('depois de reiniciar o programa, o cartão de desfazer ainda diz o nome de cada item', async () => {
  assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  await page.goto(url);
  await page.locator('nav button[data-area="restaurar"]').click();
  await page.getByRole('heading', { name: 'Desfazer a última restauração' }).waitFor();
  await page.getByTestId('backup-itens').getByText('Prioridade do processador alterada; Modo de Jogo do Windows desligado').waitFor();
  // The date is the clock's, and the order is the order they were made in.
  await page.getByText('pelo relógio do PC · 2 itens', { exact: false }).waitFor();
  await page.getByTestId('backup-ordem').getByText('da mais nova para a mais antiga, na ordem em que foram feitas',
    { exact: false }).waitFor();
  await page.getByRole('heading', { name: 'Desfazer a última restauração' }).scrollIntoViewIfNeeded();
  await screenshot(page, 'restaurar-desfazer-reiniciado');
});

test('desfaz a última restauração: os valores de antes voltam', async () => {
  await page.getByRole('button', { name: 'Desfazer a última restauração' }).click();
  await page.getByRole('heading', { name: 'Resultado da volta aos valores de antes' }).waitFor();
  await item('prioridade').getByText('26 (0x1A)').waitFor();
  await item('modo-de-jogo').waitFor();
  assert.equal(regDword(PRIORIDADE, 'Win32PrioritySeparation'), '26');
  assert.equal(regDword(GAMEBAR, 'AutoGameModeEnabled'), '0');
  await page.getByText('Nenhuma restauração para desfazer.').waitFor();
  await page.getByTestId('restore-result').scrollIntoViewIfNeeded();
  await screenshot(page, 'restaurar-desfeito');
});

test('um aviso do Windows recusado não muda nada', async () => {
  await editMachine(m.machine, (t) => t.replace(/"promptPolicy":\s*"accept"/, '"promptPolicy": "decline"'));
  await page.getByRole('button', { name: 'Restaurar selecionados' }).click();
  await page.getByRole('group', { name: 'Confirmar a restauração' }).getByRole('button', { name: 'Confirmar e restaurar' }).click();
  await page.getByTestId('restore-erro')
    .getByText('O Windows não deu a permissão de administrador (você clicou em Não?). Nada foi alterado.').waitFor();
  assert.equal(regDword(PRIORIDADE, 'Win32PrioritySeparation'), '26');
  assert.equal(regDword(GAMEBAR, 'AutoGameModeEnabled'), '0');
  await page.getByText('Nenhuma restauração para desfazer.').waitFor();
  await page.getByTestId('restore-erro').scrollIntoViewIfNeeded();
  await screenshot(page, 'restaurar-recusado');
});

test('um serviço desinstalado antes de desfazer conta como feito e a cópia de segurança sai de vigor', async () => {
  await editMachine(m.machine, (t) => t.replace(/"promptPolicy":\s*"decline"/, '"promptPolicy": "accept"'));
  for (const id of ['paginacao', 'prioridade', 'mmcss-jogos', 'servico-wsearch', 'modo-de-jogo']) {
    await item(id).getByRole('checkbox').uncheck();
  }
  await page.getByText('1 item selecionado').waitFor();
  await page.getByRole('button', { name: 'Restaurar selecionados' }).click();
  await page.getByRole('group', { name: 'Confirmar a restauração' }).getByRole('button', { name: 'Confirmar e restaurar' }).click();
  await result('servico-sysmain').getByText('feito').waitFor();
  await page.getByRole('heading', { name: 'Desfazer a última restauração' }).waitFor();
  await editMachine(m.machine, (t) => t.replace(/"SysMain":\s*\{[^{}]*\},?/, ''));
  await page.getByRole('button', { name: 'Desfazer a última restauração' }).click();
  await result('servico-sysmain').getByText('o serviço SysMain não existe mais').waitFor();
  await page.getByRole('heading', { name: 'Resultado da volta aos valores de antes' }).waitFor();
  await page.getByText('Nenhuma restauração para desfazer.').waitFor();
});

test('uma cópia de segurança mais nova que não pode ser lida é posta de lado, e o cartão diz isso', async () => {
  const padrao = path.join(m.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Zantor', 'padrao');
  writeFileSync(path.join(padrao, 'backup-00000000009000000000-000.json'), '{"quando": 9000000000, "itens": [');
  await page.locator('nav button[data-area="diagnostico"]').click();
  await page.locator('nav button[data-area="restaurar"]').click();
  const aviso = page.getByTestId('backup-aviso');
  await aviso.getByText('a cópia de segurança mais nova foi posta de lado: não pôde ser lida; não há o que desfazer',
    { exact: false }).waitFor();
  await page.getByText('A cópia de segurança não pôde ser usada agora.').waitFor();
  await aviso.scrollIntoViewIfNeeded();
  await screenshot(page, 'restaurar-posta-de-lado');
});

test('depois de reiniciar o programa, o cartão ainda diz que a cópia mais nova foi posta de lado', async () => {
  assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  await page.goto(url);
  await page.locator('nav button[data-area="restaurar"]').click();
  await page.getByTestId('backup-aviso').getByText('a cópia de segurança mais nova foi posta de lado: não pôde ser lida; '
    + 'não há o que desfazer (ela ficou em C:\\Users\\Gamer\\AppData\\Local\\Zantor\\padrao\\'
    + 'backup-00000000009000000000-000.recusado)').waitFor();
  await page.getByText('A cópia de segurança não pôde ser usada agora.').waitFor();
});
