// The real Linux program on a fixture machine, driven through its page in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { dev, env, launchBrowser, newMachine, screenshot, startProgram } from './lib.mjs';

let m, program, browser, page, url;

const processes = () => JSON.parse(dev(m.machine, 'proc', 'list'));
const slack = () => processes().find((p) => p.name === 'slack.exe');

before(async () => {
  m = newMachine();
  // The fixture's running game would make the automatic mode switch the Turbo on by itself.
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  program = startProgram(env.zantor, m.machine);
  const line = await program.firstLine;
  assert.match(line, /^Zantor: http:\/\/127\.0\.0\.1:\d+\/#t=[0-9a-f]{64}$/);
  url = line.slice('Zantor: '.length);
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

test('a página carrega e lista os perfis embutidos', async () => {
  await page.goto(url);
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
  const turbo = page.getByRole('group', { name: 'Modos do Turbo' });
  for (const name of ['Competitivo', 'Jogo + Live', 'Dia a dia']) {
    await turbo.getByRole('button', { name: 'Ligar ' + name }).waitFor();
  }
  const builtins = page.getByRole('group', { name: 'Perfis embutidos' }).getByRole('button');
  assert.deepEqual(await builtins.allInnerTexts(), ['Competitivo', 'Jogo + Live', 'Dia a dia']);
  await screenshot(page, 'otimizador');
});

test('simula o perfil competitivo', async () => {
  await page.getByRole('group', { name: 'Perfis embutidos' }).getByRole('button', { name: 'Competitivo' }).click();
  const row = page.locator('li[data-profile="competitivo"]');
  await row.getByRole('button', { name: 'Simular' }).click();
  const plan = page.locator('#plano');
  await plan.getByText('Simulação', { exact: true }).waitFor();
  assert.ok((await plan.locator('tr.item').count()) > 0, 'o plano tem itens');
  await page.getByText('Simulação de Competitivo pronta.').waitFor();
  await plan.scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-simulacao');
});

test('ativa o perfil: os processos da máquina mudam', async () => {
  const before = slack();
  await page.locator('li[data-profile="competitivo"]').getByRole('button', { name: 'Ativar' }).click();
  await page.getByTestId('perfil-ativo').getByText('competitivo').waitFor();
  await page.locator('#plano').getByText('Em vigor', { exact: true }).first().waitFor();
  const after = slack();
  assert.notDeepEqual(
    [after.priorityClass, after.ecoQos, after.memoryPriority, after.cpuSets],
    [before.priorityClass, before.ecoQos, before.memoryPriority, before.cpuSets],
    'o Slack foi para trás');
  await screenshot(page, 'otimizador-ativo');
});

test('os itens de energia, mouse e Game Bar mostram o estado de agora e o alvo', async () => {
  const plan = page.locator('#plano');
  const mouse = plan.locator('tr.item[data-key="latency|A-MOUSE-ACCEL-OFF"]');
  await mouse.getByText('aceleração desligada (1:1)').first().waitFor();
  await mouse.getByText('aceleração ligada (6, 10, 1)').waitFor();  // before the change
  await plan.locator('tr.item[data-key="power|A-PWR-PLAN"]').getByText('Alto desempenho').first().waitFor();
  await plan.locator('tr.item[data-key="latency|A-GAMEDVR-OFF"]').getByText('gravação desligada').first().waitFor();
  const power = JSON.parse(dev(m.machine, 'power', 'list'));
  assert.equal(power.find((p) => p.active).name, 'Alto desempenho');
  await plan.locator('tr.item[data-key="latency|A-PWR-LATENCY"]').scrollIntoViewIfNeeded();
  await screenshot(page, 'otimizador-energia');
});

test('desliga e religa um item pelo interruptor', async () => {
  const row = page.locator('#plano tr.item').filter({ has: page.locator('[role="switch"][aria-checked="true"]') }).first();
  const key = await row.getAttribute('data-key');
  const sw = page.locator(`#plano tr.item[data-key="${key}"] [role="switch"]`);
  await sw.click();
  await page.waitForFunction((k) => {
    const el = document.querySelector(`#plano tr.item[data-key="${CSS.escape(k)}"] [role="switch"]`);
    return el && el.getAttribute('aria-checked') === 'false' && !el.disabled;
  }, key);
  await sw.click();
  await page.waitForFunction((k) => {
    const el = document.querySelector(`#plano tr.item[data-key="${CSS.escape(k)}"] [role="switch"]`);
    return el && el.getAttribute('aria-checked') === 'true';
  }, key);
});

test('Reverter tudo desfaz as alterações', async () => {
  const pending = page.locator('#pendentes');
  await pending.getByRole('button', { name: 'Reverter tudo' }).click();
  await pending.getByRole('button', { name: 'Confirmar' }).click();
  await pending.getByText('Nenhuma alteração do Zantor está em vigor.').waitFor();
  await page.getByTestId('perfil-ativo').getByText('nenhum').waitFor();
  const s = slack();
  assert.equal(s.priorityClass, 32);
  assert.equal(s.memoryPriority, 5);
  await screenshot(page, 'otimizador-revertido');
});

test('Limpar arquivos temporários apaga só o que tem mais de 24 horas e diz o que liberou', async () => {
  const temp = path.join(m.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Temp');
  const old = new Date(Date.now() - 3 * 24 * 3600 * 1000);
  const put = (rel, bytes, when) => {
    const p = path.join(temp, rel);
    mkdirSync(path.dirname(p), { recursive: true });
    writeFileSync(p, Buffer.alloc(bytes, 120));
    if (when) utimesSync(p, when, when);
  };
  put('instalador.tmp', 2 * 1048576, old);
  put(path.join('cache', 'a.bin'), 10, old);
  utimesSync(path.join(temp, 'cache'), old, old);
  put('recente.log', 10, null);

  const card = page.locator('#limpeza');
  await card.scrollIntoViewIfNeeded();
  await card.getByRole('button', { name: 'Limpar arquivos temporários' }).click();
  await card.getByRole('button', { name: 'Confirmar' }).click();
  const result = page.getByTestId('limpeza-resultado');
  await result.waitFor();
  assert.match(await result.innerText(), /ITENS APAGADOS\s+3/i);
  assert.match(await result.innerText(), /2 MB/);
  await page.getByText('Limpeza concluída: 3 itens apagados.').waitFor();
  assert.deepEqual(readdirSync(temp).sort(), ['recente.log']);
  assert.ok(!existsSync(path.join(temp, 'cache')));
  await screenshot(page, 'otimizador-limpeza');
});

test('o erro do núcleo chega à tela em português, como veio', async () => {
  await page.getByLabel('Arquivo de perfis (.toml ou .json)').fill('perfis.toml');
  await page.getByRole('button', { name: 'Carregar arquivo' }).click();
  await page.getByRole('alert').getByText('selecione um arquivo .toml ou .json com caminho absoluto', { exact: true }).waitFor();
  await screenshot(page, 'otimizador-erro');
});

test('cada área tem sua tela, e as que ainda não existem dizem isso', async () => {
  const areas = ['monitor', 'ferramentas', 'prova'];
  for (const a of areas) {
    await page.locator(`nav button[data-area="${a}"]`).click();
    await page.getByText('Esta área ainda não está disponível nesta versão do Zantor.').waitFor();
    await screenshot(page, a);
  }
  await page.locator('nav button[data-area="restaurar"]').click();
  await page.getByRole('heading', { name: 'Fora do padrão do Windows' }).waitFor();
  // Keyboard: the arrow keys walk the navigation and Enter opens the area.
  await page.locator('nav button[data-area="configuracoes"]').focus();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.getByRole('heading', { level: 1, name: 'Otimizador' }).waitFor();
});

test('sem a chave no endereço a página não fala com o núcleo', async () => {
  const other = await browser.newPage();
  const resp = await other.goto(url.replace(/#.*$/, ''));
  assert.equal(resp.status(), 200);
  await other.getByText('Abra o Zantor pelo próprio programa').waitFor();
  // The page's own origin without the secret is refused.
  const status = await other.evaluate(async () => (await fetch('/ipc/opt_state', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })).status);
  assert.equal(status, 403);
  await other.close();
});
