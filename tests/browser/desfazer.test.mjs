// A change whose undo keeps failing, on the page: told in words, listed with its record's drop.
// The service manager refuses every start of the machine's OEM service (1053): once stopped, the
// service cannot be put back running.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, dev, env, launchBrowser, machineState, newMachine, screenshot, startProgram, test,
   } from './lib.mjs';

let m, program, browser, page, url;

const service = () => machineState(m.machine).services.VortexControlSvc;

before(async () => {
  m = newMachine();
  const file = path.join(m.machine, 'machine.json');
  const state = JSON.parse(readFileSync(file, 'utf8'));
  state.failures = [...(state.failures || []), { call: 'svc.start', code: 1053, path: 'vortex' }];
  writeFileSync(file, JSON.stringify(state, null, 2));
  const profiles = path.join(m.machine, 'c', 'Users', 'Gamer');
  mkdirSync(profiles, { recursive: true });
  writeFileSync(path.join(profiles, 'perfis.toml'), 'schema = "pravik.profiles/2"\n[[profiles]]\nid = "meu"\n' +
    'name = "Meu perfil"\nstop_services = ["VortexControlSvc"]\n');
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
});

after(async () => {
  if (browser) await browser.close();
  if (program) {
    const end = await program.stop();
    assert.equal(end.code, 0, 'o programa termina em ordem');
  }
  if (m) m.cleanup();
});

test('uma reversão que falha aparece uma vez, em palavras, e o registro pode ser descartado', async () => {
  await page.goto(url);
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
  await page.getByLabel('Arquivo de perfis (.toml ou .json)').fill('C:\\Users\\Gamer\\perfis.toml');
  await page.getByRole('button', { name: 'Carregar arquivo' }).click();
  await page.locator('li[data-profile="meu"]').getByRole('button', { name: 'Ativar' }).click();
  await page.getByTestId('perfil-ativo').getByText('meu').waitFor();
  assert.equal(service().state, 1, 'o serviço parou');

  for (let i = 0; i < 2; i++) {
    const pending = page.locator('#pendentes');
    await pending.getByRole('button', { name: 'Reverter tudo' }).click();
    const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/opt_revert_all'));
    await pending.getByRole('button', { name: 'Confirmar' }).click();
    assert.equal((await answered).status(), 200);
    await page.getByTestId('perfil-ativo').getByText('nenhum').waitFor();
  }
  await page.getByText('Revertido, menos o que não pôde ser desfeito (veja acima).').first().waitFor();
  const failures = page.getByTestId('falhas-ao-desfazer');
  await failures.getByText('Uma alteração não pôde ser desfeita').waitFor();
  await failures.getByText('rollback: StartServiceW: erro 1053').waitFor();
  await failures.getByText('serviço VortexControlSvc').waitFor();
  // Told once, however often it was tried.
  const told = await page.getByRole('alert').filter({ hasText: 'Aviso' }).getByText(/^não consegui desfazer/).count();
  assert.equal(told, 1);
  await screenshot(page, 'otimizador-falha-ao-desfazer');

  await failures.getByRole('button', { name: 'Descartar registro' }).click();
  await failures.getByRole('button', { name: 'Confirmar' }).click();
  await page.getByText('Registro descartado.').waitFor();
  await failures.waitFor({ state: 'detached' });
  await page.locator('#pendentes').getByText('Nenhuma alteração do Zantor está em vigor.').waitFor();
  assert.equal(service().state, 1, 'o registro foi descartado, não desfeito');
  await screenshot(page, 'otimizador-registro-descartado');
});

// Two records of one setting that put back different values (a line of another store's record
// file beside this store's own): the page offers them as a choice, each with its value in words,
// not as undos that failed; once the user drops the value that was not theirs, "Reverter tudo"
// puts the other back.
test('dois registros de uma configuração com valores diferentes são uma escolha, com os valores em palavras', async () => {
  const outra = newMachine();
  let prog = null;
  let nav = null;
  try {
    const state = path.join(outra.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Zantor', 'state');
    mkdirSync(state, { recursive: true });
    const registro = (id, antes) => ({
      id, actionId: 'A-MOUSE-ACCEL-OFF', target: { kind: 'registry', path: 'HKCU\\Control Panel\\Mouse' },
      capturedAtUnix: 1700000000, state: { mouse: antes }, applied: { mouse: [0, 0, 0] }, revertOnClose: false,
      elevated: false, volatile: false, profile: null, itemKey: null,
    });
    writeFileSync(path.join(state, 'snapshots.json'), JSON.stringify({ schema: 'pravik.snapshots/1', nextId: 2,
      items: { 1: registro(1, [6, 10, 1]), 2: registro(2, [1, 2, 3]) } }));
    writeFileSync(path.join(state, 'zantor.json'), '{"enabled":false}');
    // The mouse as the Turbo left it.
    const file = path.join(outra.machine, 'machine.json');
    const maquina = JSON.parse(readFileSync(file, 'utf8'));
    for (const nome of ['MouseSpeed', 'MouseThreshold1', 'MouseThreshold2'])
      maquina.registry['HKCU\\Control Panel\\Mouse'][nome].data = '0';
    writeFileSync(file, JSON.stringify(maquina, null, 2));
    const mouse = () => ['MouseThreshold1', 'MouseThreshold2', 'MouseSpeed']
      .map((n) => machineState(outra.machine).registry['HKCU\\Control Panel\\Mouse'][n].data).join('/');

    prog = startProgram(env.zantor, outra.machine);
    const endereco = (await prog.firstLine).slice('Zantor: '.length);
    nav = await launchBrowser(outra.dir);
    const p = nav.pages()[0] || (await nav.newPage());
    await p.goto(endereco);
    await p.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
    const escolha = p.getByTestId('registros-para-escolher');
    await escolha.getByText('Escolha qual valor o Zantor põe de volta').waitFor();
    assert.equal(await p.getByText('não puderam ser desfeitas', { exact: false }).count(), 0);
    const nosso = escolha.locator('li').filter({ hasText: 'põe de volta a aceleração do mouse ligada (limites 6 e 10, nível 1)' });
    const outro = escolha.locator('li').filter({ hasText: 'põe de volta a aceleração do mouse ligada (limites 1 e 2, nível 3)' });
    await nosso.waitFor();
    await outro.waitFor();
    assert.equal(await escolha.getByText('{"mouse"', { exact: false }).count(), 0, 'os valores em palavras, não em JSON');
    await escolha.scrollIntoViewIfNeeded();
    await screenshot(p, 'otimizador-registros-para-escolher');

    // Neither is written by "Reverter tudo" while both stand.
    const pendentes = p.locator('#pendentes');
    await pendentes.getByRole('button', { name: 'Reverter tudo' }).click();
    await pendentes.getByRole('button', { name: 'Confirmar' }).click();
    await escolha.waitFor();
    assert.equal(mouse(), '0/0/0');

    await outro.getByRole('button', { name: 'Descartar registro' }).click();
    await outro.getByRole('button', { name: 'Confirmar' }).click();
    await p.getByText('Registro descartado.').waitFor();
    await escolha.waitFor({ state: 'detached' });
    await pendentes.getByRole('button', { name: 'Reverter tudo' }).click();
    await pendentes.getByRole('button', { name: 'Confirmar' }).click();
    await pendentes.getByText('Nenhuma alteração do Zantor está em vigor.').waitFor();
    assert.equal(mouse(), '6/10/1');
  } finally {
    if (nav) await nav.close();
    if (prog) assert.equal((await prog.stop()).code, 0, 'o programa termina em ordem');
    outra.cleanup();
  }
});
