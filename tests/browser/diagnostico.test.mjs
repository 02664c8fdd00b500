// The PC diagnosis screen: the real program's window start-up (with the test command that sends
// events) on the hybrid Intel fixture, whose report holds findings of every severity.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, editMachine, env, launchBrowser, machineState, newMachine, screenshot, startProgram, test,
   } from './lib.mjs';

let m, program, browser, page, url, origin, secret;

async function ipc(name, args = {}) {
  const r = await fetch(origin + '/ipc/' + name, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
    body: JSON.stringify(args),
  });
  return { status: r.status, value: await r.json() };
}

// Edits machine.json as text (its 64-bit numbers do not survive a JavaScript number).
const section = (id) => page.locator(`section.diag-section[data-section="${id}"]`);
const finding = (rule) => page.locator(`li.finding[data-rule="${rule}"]`);

before(async () => {
  m = newMachine('hybrid-intel');
  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  origin = new URL(url).origin;
  secret = new URL(url).hash.slice('#t='.length);
  browser = await launchBrowser(m.dir);
  await browser.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  if (m) m.cleanup();
});

test('o diagnóstico mostra as sete seções e os achados de cada gravidade', async () => {
  await page.goto(url);
  await page.locator('nav button[data-area="diagnostico"]').click();
  await page.getByRole('heading', { level: 1, name: 'Diagnóstico do PC' }).waitFor();
  await page.getByRole('heading', { name: 'O que encontramos' }).waitFor({ timeout: 30000 });
  const titles = await page.locator('section.diag-section h2').allInnerTexts();
  assert.deepEqual(titles, ['Processador', 'Placa de vídeo', 'Memória', 'Armazenamento', 'Placa-mãe e BIOS',
    'Windows', 'Monitores']);
  // Texts of the machine, as text.
  await section('storage').getByText('WD_BLACK SN850X 2000GB', { exact: false }).first().waitFor();
  await section('gpu').getByText('AMD Radeon RX 7800 XT', { exact: false }).first().waitFor();
  for (const tone of ['bad', 'warn', 'info']) {
    assert.ok(await page.locator(`li.finding.sev-${tone}`).count() > 0, `há achado ${tone}`);
  }
  await finding('R-DISK-FULL').getByText('Disco quase cheio').waitFor();
  // An action the optimizer does is a link to it; a manual one is a note.
  await finding('R-BIOS-AGE').getByText('Atualize a BIOS', { exact: false }).waitFor();
  await screenshot(page, 'diagnostico');
  await page.locator('.sections').scrollIntoViewIfNeeded();
  await screenshot(page, 'diagnostico-secoes');
});

test('silenciar um achado: ele muda depois da nova varredura, e volta a alertar', async () => {
  const tweak = finding('R-SEC-TWEAKPACK');
  await tweak.scrollIntoViewIfNeeded();
  await tweak.getByLabel('Silenciar por').selectOption('30');
  await tweak.getByRole('button', { name: 'Silenciar' }).click();
  await page.getByText('Alerta silenciado por 30 dias.').waitFor();
  await tweak.getByText('silenciado até', { exact: false }).waitFor();
  // The rescan put the tweak-pack row of the Windows section at "info".
  const row = section('windows').locator('tr.row', { hasText: 'Pacote de tweaks' });
  assert.equal(await row.getAttribute('class'), 'row sev-info');
  const listFile = path.join(m.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Zantor', 'state', 'silence.json');
  const list = JSON.parse(readFileSync(listFile, 'utf8'));
  assert.equal(list['R-SEC-TWEAKPACK'].until - list['R-SEC-TWEAKPACK'].since, 2592000);
  await screenshot(page, 'diagnostico-silenciado');

  await tweak.getByRole('button', { name: 'Voltar a alertar' }).click();
  await page.getByText('Alerta reativado.').waitFor();
  await tweak.getByRole('button', { name: 'Silenciar' }).waitFor();
  assert.equal(await tweak.getByText('silenciado até', { exact: false }).count(), 0);
});

test('a ação do otimizador leva à tela dele, com o foco no cartão das correções', async () => {
  // From the keyboard: the link goes away with its screen, the focus goes to the card it names.
  await finding('R-SEC-TWEAKPACK').getByRole('button', { name: 'Corrigir Memory Management' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
  await page.locator('#correcoes').getByText('Memory Management').first().waitFor();
  await page.waitForFunction(() => document.activeElement && document.activeElement.id === 'correcoes');
  await screenshot(page, 'diagnostico-leva-as-correcoes');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#correcoes')), true,
    'o Tab segue dentro do cartão');
  await page.locator('nav button[data-area="diagnostico"]').click();
  await page.getByRole('heading', { name: 'O que encontramos' }).waitFor();
});

test('escanear de novo mostra o progresso e o novo resultado', async () => {
  await page.getByRole('button', { name: 'Escanear de novo' }).click();
  await page.getByText('Diagnóstico atualizado.').waitFor();
  await page.getByRole('button', { name: 'Escanear de novo' }).waitFor();
});

test('"setup:ready" atualiza a tela sem recarregar', async () => {
  await page.evaluate(() => { window.__semRecarregar = true; });
  // E: gets room: the almost-full finding goes away after a scan the page did not ask for.
  await editMachine(m.machine, (t) => t.replace(/"freeBytes":\s*74088185856/, '"freeBytes": 900000000000'));
  assert.equal((await ipc('rescan_setup')).status, 200);
  assert.equal(await finding('R-DISK-FULL').count(), 1, 'a página ainda mostra o relatório anterior');
  assert.equal((await ipc('teste_evento', { nome: 'setup:ready', dados: null })).status, 200);
  await finding('R-DISK-FULL').waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__semRecarregar), true);
});

test('copiar diagnóstico põe o texto na área de transferência', async () => {
  await page.getByRole('button', { name: 'Copiar diagnóstico' }).click();
  await page.getByText('Diagnóstico copiado', { exact: false }).waitFor();
  const text = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(text, /^\*Zantor \d+\.\d+\.\d+\* · diagnóstico\n\n\*Processador\*\n/);
  assert.match(text, /\n\*Alertas do Scan \(\d+\)\*\n/);
});

// The save dialog's next answers (a path: chosen; null: cancelled), as the desktop would give them.
async function scriptSave(answers) {
  await editMachine(m.machine, (t) => {
    const doc = t.replace(/\n}\s*$/, '');
    assert.ok(!/"saveAnswers"/.test(t), 'sem respostas pendentes');
    const answer = JSON.stringify(answers);
    return /"desktop":\s*\{/.test(doc)
      ? doc.replace(/"desktop":\s*\{/, `"desktop": {"saveAnswers": ${answer},`) + '\n}\n'
      : doc + `,\n  "desktop": {"saveAnswers": ${answer}}\n}\n`;
  });
}

test('exportar pela janela de salvar: cancelar, o erro em português e um arquivo que o jq lê', { guard: 90 }, async () => {
  const card = page.locator('#exportar');
  await card.scrollIntoViewIfNeeded();
  const out = path.join(m.machine, 'c', 'Users', 'Gamer', 'Documents', 'diagnostico.json');
  await scriptSave([null, 'C:\\NaoExiste\\diagnostico.json', 'C:\\Users\\Gamer\\Documents\\diagnostico.json']);

  await card.getByRole('button', { name: 'Exportar…' }).click();
  await card.getByRole('button', { name: 'Exportar…' }).waitFor();
  await page.getByRole('status').getByText('Exportação cancelada: nada foi salvo.').waitFor();
  assert.equal(await card.getByText('Salvo em').count(), 0, 'cancelado: nada salvo');

  await card.getByRole('button', { name: 'Exportar…' }).click();
  await page.getByRole('alert').getByText('Pasta de destino inexistente.', { exact: true }).waitFor();

  mkdirSync(path.dirname(out), { recursive: true });
  await card.getByRole('button', { name: 'Exportar…' }).click();
  await card.getByText('Medindo o próprio Zantor', { exact: false }).waitFor();
  await screenshot(page, 'diagnostico-exportando');
  await card.getByText('Salvo em').waitFor({ timeout: 60000 });
  await card.getByText('C:\\Users\\Gamer\\Documents\\diagnostico.json').waitFor();
  await screenshot(page, 'diagnostico-exportado');
  execFileSync('jq', ['-e', '.schema == "pravik.export/3" and (.setup.sections | length) == 7 and '
    + '(.blacklist | length) == 25 and .live.seq >= 1 and .live.system.logicalCpus == 20 '
    + 'and .liveNote == null', out]);
  const machine = machineState(m.machine);
  const asked = machine.desktop.saveDialogs;
  assert.equal(asked.length, 3);
  assert.deepEqual(asked[0], { title: 'Exportar diagnóstico', name: 'zantor-diagnostico.json',
    filter: 'Documento JSON', extension: 'json' });
});

test('textos da máquina entram como texto, nunca como marcação', async () => {
  const hex = (t) => Buffer.from(t, 'latin1').toString('hex');
  const board = '<b id="x">Z690</b><script>document.title=2</script>';
  const disk = '<img src=x onerror="document.title=1">SSD';
  // A disk model from the storage query and the board's name from the firmware tables.
  await editMachine(m.machine, (t) => t.replace(/"productId":\s*"WD_BLACK SN850X 2000GB"/, `"productId": ${JSON.stringify(disk)}`)
    .replace(hex('PRO Z690-A DDR4(MS-7D25)'), hex(board)));
  await page.getByRole('button', { name: 'Escanear de novo' }).click();
  await page.getByText('Diagnóstico atualizado.').waitFor();
  await section('storage').getByText(disk, { exact: false }).first().waitFor();
  await section('board').getByText(board, { exact: false }).first().waitFor();
  assert.equal(await page.locator('.diag img, .diag script, .diag b#x').count(), 0);
  assert.equal(await page.title(), 'Zantor');
  await section('board').scrollIntoViewIfNeeded();
  await screenshot(page, 'diagnostico-textos-da-maquina');
});
