// A copy of Zantor.exe that is not installed (opened from the Downloads folder, without the
// frame-capture program beside it): before any click, each screen with administrator features
// says so in one calm sentence that names the folder and says what to do; what needs no
// administrator keeps working; a click on what does fails with that very sentence.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, editMachine, editMachineState, env, ipcAt, launchBrowser, machineState, newMachine,
  screenshot, startProgram, test } from './lib.mjs';

let m, program, browser, page, url, frase;

const MM = 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management';
// The sentence as the core builds it for this folder; the installer's name carries the version.
const FRASE = new RegExp('^O Zantor está em C:\\\\Users\\\\Gamer\\\\Downloads, uma pasta que pertence à sua conta, e as '
  + 'funções de administrador só rodam de uma pasta que só administradores podem alterar: instale o Zantor com o '
  + 'instalador Zantor-\\d+\\.\\d+\\.\\d+\\.exe, que o coloca em C:\\\\Program Files\\\\Zantor\\.$');
const aviso = (dentro) => dentro.getByTestId('aviso-instalacao');
const service = () => machineState(m.machine).services.VortexControlSvc;
const ir = async (area, titulo) => {
  await page.locator(`nav button[data-area="${area}"]`).click();
  await page.getByRole('heading', { level: 1, name: titulo }).waitFor();
};

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  const downloads = path.join(m.machine, 'c', 'Users', 'Gamer', 'Downloads');
  mkdirSync(downloads, { recursive: true });
  writeFileSync(path.join(downloads, 'Zantor.exe'), 'MZ');
  await editMachine(m.machine, (t) => t.replace(/"exePath":\s*"[^"]*"/,
    '"exePath": "C:\\\\Users\\\\Gamer\\\\Downloads\\\\Zantor.exe"'));
  // A tweak pack's Memory Management values; one Windows setting of the machine, one of the account.
  dev(m.machine, 'reg', 'set', MM, 'FeatureSettingsOverride', 'REG_DWORD', '3');
  dev(m.machine, 'reg', 'set', MM, 'FeatureSettingsOverrideMask', 'REG_DWORD', '3');
  dev(m.machine, 'reg', 'set', 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\PriorityControl', 'Win32PrioritySeparation',
    'REG_DWORD', '26');
  dev(m.machine, 'reg', 'set', 'HKCU\\Software\\Microsoft\\GameBar', 'AutoGameModeEnabled', 'REG_DWORD', '0');
  // A profile with an administrator's item: stopping the PC maker's service.
  // And the chat programs at idle priority.
  writeFileSync(path.join(m.machine, 'c', 'Users', 'Gamer', 'perfis.toml'), 'schema = "pravik.profiles/2"\n'
    + '[[profiles]]\nid = "meu"\nname = "Meu perfil"\nstop_services = ["VortexControlSvc"]\n'
    + '[[profiles.rules]]\nid = "chat"\ncategory = "background"\nmatch = { image = ["slack.exe"] }\npriority = "idle"\n');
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

test('Prova: o aviso da instalação e o do medidor que falta, antes de qualquer clique', async () => {
  await ir('prova', 'Prova de FPS');
  const tela = page.locator('.main');
  await aviso(tela).waitFor();
  frase = await aviso(tela).getByTestId('instalacao-frase').innerText();
  assert.match(frase, FRASE);
  await aviso(tela).getByText('Esta cópia do Zantor não está instalada').waitFor();
  // Information, not an error.
  assert.equal(await aviso(tela).locator('.banner-info[role="status"]').count(), 1);
  // What an account that is an administrator under the Windows prompt still cannot do here.
  await aviso(tela).getByText('Sem a instalação, a Prova não pode pedir a permissão do Windows: ela só mede quando o '
    + 'Zantor já foi aberto como administrador ou quando a sua conta está no grupo “Usuários de log de desempenho”.')
    .waitFor();
  assert.equal(await aviso(tela).getByText('(administradores', { exact: false }).count(), 0);
  // The frame-capture program: what is missing, where it goes and where to get it (a folder of the
  // account: no administrator's permission to copy it there).
  await page.getByTestId('prova-sem-medidor').getByText('A Prova usa o PresentMon.exe, o programa da Intel que mede os '
    + 'quadros, e ele não está na pasta do Zantor (C:\\Users\\Gamer\\Downloads).').waitFor();
  const como = page.getByTestId('como-ter-presentmon');
  assert.equal(await como.innerText(), 'Baixe o PresentMon de graça na página de versões da Intel, '
    + 'github.com/GameTechDev/PresentMon/releases (o arquivo PresentMon-…-x64.exe), e copie-o para essa pasta com o '
    + 'nome PresentMon.exe.');
  // Switched on, the live card below says it is missing, not again where to get it.
  const fps = page.locator('#fps-aovivo');
  await fps.getByRole('switch', { name: 'FPS ao vivo' }).click();
  await fps.getByText('Falta o PresentMon.exe, o programa que mede os quadros: veja acima onde baixá-lo.')
    .waitFor({ timeout: 30000 });
  assert.equal(await como.count(), 1);
  await fps.scrollIntoViewIfNeeded();
  await screenshot(page, 'instalacao-prova-fps');
  await fps.getByRole('switch', { name: 'FPS ao vivo' }).click();
  await page.locator('[data-testid="fps-aovivo"][data-estado="desligado"]').waitFor({ timeout: 30000 });
  assert.equal(await tela.getByText('gerado com ele', { exact: false }).count(), 0);
  assert.equal(await tela.getByText('Reinstale', { exact: false }).count(), 0);
  // No elevated measurer here: the box that would let it add the account to the group is not offered.
  await page.getByRole('heading', { name: 'Escolha o jogo' }).waitFor();
  assert.equal(await page.getByText('Usuários de log de desempenho”, para', { exact: false }).count(), 0);
  await screenshot(page, 'instalacao-prova');
});

test('Correções: o aviso no cartão; a de Memory Management falha com a mesma frase, a do estacionamento funciona',
  async () => {
    await ir('otimizador', 'Otimizador');
    const cartao = page.locator('#correcoes');
    await aviso(cartao).waitFor();
    assert.equal(await aviso(cartao).getByTestId('instalacao-frase').innerText(), frase);
    await aviso(cartao).getByText('Só a correção de Memory Management precisa de permissão de administrador',
      { exact: false }).waitFor();
    await cartao.scrollIntoViewIfNeeded();
    await screenshot(page, 'instalacao-correcoes');
    const fixes = cartao.locator('.fix');
    await fixes.nth(0).getByRole('button', { name: 'Corrigir' }).click();
    await page.locator('.toast-erro').filter({ hasText: frase }).waitFor();
    // The parking fix needs no administrator: it answers for itself, not with the sentence.
    await fixes.nth(1).getByRole('button', { name: 'Corrigir' }).click();
    await page.locator('.toast').filter({ hasText: /estacionamento de núcleos/ }).first().waitFor();
    assert.equal(await page.locator('.toast').filter({ hasText: frase }).count(), 1);
    assert.equal(machineState(m.machine).elevationPrompts || 0, 0, 'nenhum aviso do Windows');
  });

test('um perfil com um ajuste de administrador: o cartão diz que ele não rodou e por quê', async () => {
  await ir('otimizador', 'Otimizador');
  await page.getByLabel('Arquivo de perfis (.toml ou .json)').fill('C:\\Users\\Gamer\\perfis.toml');
  await page.getByRole('button', { name: 'Carregar arquivo' }).click();
  await page.locator('li[data-profile="meu"]').getByRole('button', { name: 'Ativar' }).click();
  await page.getByTestId('perfil-ativo').getByText('Meu perfil').waitFor();
  // Not the green "activated": what did not run, and why, on the card.
  await page.locator('.toast-erro').filter({ hasText: 'Perfil Meu perfil ativado, menos 1 ajuste que não rodou: veja '
    + 'o motivo no Turbo.' }).waitFor();
  assert.equal(await page.locator('.toast-ok').filter({ hasText: 'Perfil Meu perfil ativado.' }).count(), 0);
  const nao = page.getByTestId('nao-rodaram');
  await nao.getByText('1 ajuste deste perfil não rodou').waitFor();
  const linha = await nao.locator('li').innerText();
  assert.ok(linha.endsWith(': ' + frase), linha);
  assert.match(linha, /VortexControlSvc/);
  // Counted as not run, not as switched off.
  const plano = page.locator('#plano');
  await plano.getByText('1 que não rodou', { exact: false }).waitFor();
  assert.equal(await plano.getByText(/1 desligado\b/).count(), 0);
  assert.equal(service().state, 4, 'o serviço continua rodando');
  await page.locator('.card.turbo').scrollIntoViewIfNeeded();
  await screenshot(page, 'instalacao-perfil-admin');

  // 160 more chat programs start (an evening with a browser open): their changes fill the
  // journal's newest entries, and the service's failure is long out of them. After a reload the
  // card still says what did not run, and why, and the plan still counts it so.
  const antes = machineState(m.machine).processes.length;
  await editMachineState(m.machine, (s) => {
    for (let i = 0; i < 160; i++) {
      s.processes.push({ pid: 30000 + 4 * i, name: 'slack.exe', path: 'C:\\Users\\Gamer\\AppData\\Local\\slack.exe',
        parentPid: 4120, createTime: 133765632700000000 + i, threads: 10, handles: 100, workingSet: 1048576,
        privateBytes: 1048576 });
    }
  });
  assert.equal(machineState(m.machine).processes.length, antes + 160);
  const ipc = ipcAt(url);
  const limite = Date.now() + 120000;
  let v;
  for (;;) {
    v = await ipc('opt_state');
    const lento = v.pending.filter((p) => p.actionId === 'A-PROC-PRIORITY').length;
    if (lento > 160 && v.log.length === 150 && !v.log.some((e) => e.item && e.item.toLowerCase().includes('vortexcontrolsvc'))) break;
    assert.ok(Date.now() < limite, `${lento} programas em prioridade baixa; ${v.log.length} entradas no diário`);
    await new Promise((r) => setTimeout(r, 200));
  }
  await page.reload();
  await nao.getByText('1 ajuste deste perfil não rodou').waitFor({ timeout: 30000 });
  assert.equal(await nao.locator('li').innerText(), linha);
  await plano.getByText('1 que não rodou', { exact: false }).waitFor();
  assert.equal(await plano.getByText(/1 desligado\b/).count(), 0);
  assert.equal(service().state, 4, 'o serviço continua rodando');
  await page.locator('.card.turbo').getByRole('button', { name: 'Desligar' }).click();
  await page.getByTestId('perfil-ativo').getByText('nenhum').waitFor();
  assert.equal(await page.getByTestId('nao-rodaram').count(), 0);
});

test('DPC: o aviso no cartão e nada a clicar', async () => {
  await ir('ferramentas', 'Ferramentas rápidas');
  const cartao = page.locator('#dpc');
  await aviso(cartao).waitFor();
  assert.equal(await aviso(cartao).getByTestId('instalacao-frase').innerText(), frase);
  await aviso(cartao).getByText('A medição de DPC roda como administrador', { exact: false }).waitFor();
  assert.equal(await cartao.getByRole('button', { name: 'Medir' }).isDisabled(), true);
  await cartao.scrollIntoViewIfNeeded();
  await screenshot(page, 'instalacao-dpc');
});

test('Restaurar padrões: o que é da conta volta; o que pede administrador falha com a mesma frase', async () => {
  await ir('restaurar', 'Restaurar padrões');
  const tela = page.locator('.main');
  await aviso(tela).waitFor();
  assert.equal(await aviso(tela).getByTestId('instalacao-frase').innerText(), frase);
  await aviso(tela).getByText('Os itens marcados “administrador” precisam dessa permissão', { exact: false }).waitFor();
  await page.getByRole('heading', { name: 'Fora do padrão do Windows' }).waitFor();
  await screenshot(page, 'instalacao-restaurar');
  const marcar = async (ids) => {
    for (const caixa of await page.locator('li.restore-item').all()) {
      const id = await caixa.getAttribute('data-id');
      const c = caixa.getByRole('checkbox');
      if ((await c.isChecked()) !== ids.includes(id)) await c.click();
    }
  };
  // The priority is the machine's, Game Mode the account's: with both, the confirmation says this
  // copy cannot ask for the one, so nothing would be restored, and to uncheck it to restore the
  // other; it offers no confirmation.
  const confirmar = page.getByRole('button', { name: 'Confirmar e restaurar' });
  await marcar(['prioridade', 'modo-de-jogo']);
  await page.getByRole('button', { name: 'Restaurar selecionados' }).click();
  await page.getByText('assim, nada é restaurado. Desmarque esse item para restaurar o outro.', { exact: false }).waitFor();
  assert.equal(await confirmar.isDisabled(), true, 'nada seria restaurado');
  assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Cancelar', 'o foco na pergunta');
  await screenshot(page, 'instalacao-restaurar-misto');
  await page.getByRole('button', { name: 'Cancelar', exact: true }).click();
  // Game Mode is the account's own setting: restored by the program itself.
  await marcar(['modo-de-jogo']);
  await page.getByRole('button', { name: 'Restaurar selecionados' }).click();
  await page.getByText('Nenhum item precisa de permissão de administrador.').waitFor();
  await page.getByRole('button', { name: 'Confirmar e restaurar' }).click();
  await page.getByTestId('restore-result').locator('li[data-id="modo-de-jogo"].ok').waitFor();
  await page.getByRole('button', { name: 'Fechar', exact: true }).click();
  // The priority alone: nothing would be restored, nothing to uncheck.
  await marcar(['prioridade']);
  await page.getByRole('button', { name: 'Restaurar selecionados' }).click();
  await page.getByText('que esta cópia do Zantor não pode pedir (veja o aviso acima): assim, nada é restaurado.',
    { exact: false }).waitFor();
  assert.equal(await page.getByText('Desmarque', { exact: false }).count(), 0, 'não há outros itens');
  assert.equal(await confirmar.isDisabled(), true, 'nada seria restaurado');
  await screenshot(page, 'instalacao-restaurar-confirmar');
  await page.getByRole('button', { name: 'Cancelar', exact: true }).click();
  assert.equal(dev(m.machine, 'reg', 'get', 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\PriorityControl',
    'Win32PrioritySeparation').includes('26'), true, 'nada mudou');
  assert.equal(machineState(m.machine).elevationPrompts || 0, 0, 'nenhum aviso do Windows');
});
