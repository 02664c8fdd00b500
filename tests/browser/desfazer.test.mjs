// A change whose undo keeps failing, on the page: told in words, listed with its record's drop.
// The service manager refuses every start of the machine's OEM service (1053): once stopped, the
// service cannot be put back running.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { dev, env, launchBrowser, newMachine, screenshot, startProgram, machineState } from './lib.mjs';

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
