// The optimizer on Windows 10, where the Turbo cannot put programs in the efficiency mode: the page
// says so once, as information in plain words (nothing is wrong, there is nothing to do), and the
// user can put it away for good.
import assert from 'node:assert/strict';
import { after, before, dev, editMachineState, env, launchChromium, newMachine, screenshot, spills, startProgram,
  test } from './lib.mjs';

let m, program, browser, url;

const FRASE = 'Neste Windows o Turbo não põe programas em segundo plano no modo de eficiência: isso precisa do '
  + 'Windows 11 22H2 ou mais novo. O resto do Turbo funciona.';

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  await editMachineState(m.machine, (s) => { s.os.build = 19045; });  // Windows 10 22H2
  program = startProgram(env.zantor, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
  if (m) m.cleanup();
});

const SIZES = [
  { name: '1200x800', viewport: { width: 1200, height: 800 }, deviceScaleFactor: 1 },
  { name: '940x620', viewport: { width: 940, height: 620 }, deviceScaleFactor: 1 },
  { name: 'zoom200', viewport: { width: 600, height: 400 }, deviceScaleFactor: 2 },
];

test('no Windows 10 o modo de eficiência é uma informação, dita em palavras simples, que se guarda com "Entendi"', { guard: 180 }, async () => {
  // One window for the whole test: the storage where "Entendi" is kept is the window's.
  const context = await browser.newContext({ viewport: SIZES[0].viewport, locale: 'pt-BR' });
  try {
    const page = await context.newPage();
    page.on('pageerror', (e) => console.error('erro na página:', e.message));
    await page.goto(url);
    await page.getByText('Turbo desligado:').waitFor();
    await page.getByRole('button', { name: 'Ligar Competitivo' }).click();
    await page.getByText('Turbo Competitivo ligado.').waitFor({ timeout: 120000 });
    const nota = page.getByRole('status').filter({ hasText: FRASE });
    await nota.waitFor();
    await nota.getByText('Bom saber', { exact: true }).waitFor();
    assert.equal(await page.getByRole('alert').filter({ hasText: 'Windows 11' }).count(), 0, 'não é um aviso');
    assert.ok(!(await nota.innerText()).includes('EcoQoS'), 'na palavra que a página usa');
    // At each size: whole, its button taking its click, nothing spilling sideways.
    for (const size of SIZES) {
      await page.setViewportSize(size.viewport);
      if (size.deviceScaleFactor !== 1) {
        // 200 %: the same window at twice the density, as Chromium's zoom lays it out.
        const zoomed = await browser.newContext({ viewport: size.viewport, deviceScaleFactor: 2, locale: 'pt-BR',
          storageState: await context.storageState() });
        const z = await zoomed.newPage();
        await z.goto(url);
        const n = z.getByRole('status').filter({ hasText: FRASE });
        await n.waitFor({ timeout: 30000 });
        assert.deepEqual(await z.evaluate(spills), [], size.name);
        await n.scrollIntoViewIfNeeded();
        await screenshot(z, `otimizador-windows10-${size.name}`);
        await zoomed.close();
        continue;
      }
      assert.deepEqual(await page.evaluate(spills), [], size.name);
      await nota.scrollIntoViewIfNeeded();
      await screenshot(page, `otimizador-windows10-${size.name}`);
    }
    await page.setViewportSize(SIZES[0].viewport);

    // Put away from the keyboard: the focus stays where the note was (on the Turbo just above it),
    // not on the next card's "Reverter tudo".
    await nota.getByRole('button', { name: 'Entendi' }).focus();
    await page.keyboard.press('Enter');
    await nota.waitFor({ state: 'detached' });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const foco = await page.evaluate(() => {
      const el = document.activeElement;
      return { texto: el ? el.textContent.trim() : '', noTurbo: !!(el && el.closest('.card.turbo')) };
    });
    assert.ok(foco.noTurbo, `o foco foi para "${foco.texto}"`);
    assert.notEqual(foco.texto, 'Reverter tudo');
    // Not on the next visit of the screen, nor after the page is opened again.
    await page.locator('nav button[data-area="diagnostico"]').click();
    await page.locator('nav button[data-area="otimizador"]').click();
    await page.getByTestId('perfil-ativo').waitFor();
    await page.reload();
    await page.getByTestId('perfil-ativo').waitFor();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await page.getByText(FRASE).count(), 0);

    // Nor after Zantor closed and started again, on another port (another origin for the page).
    assert.equal((await program.stop()).code, 0, 'o programa termina em ordem');
    const antes = new URL(url).port;
    program = startProgram(env.zantor, m.machine);
    url = (await program.firstLine).slice('Zantor: '.length);
    assert.notEqual(new URL(url).port, antes, 'outra porta');
    const outra = await context.newPage();
    outra.on('pageerror', (e) => console.error('erro na página:', e.message));
    const guardadas = outra.waitForResponse((r) => r.url().endsWith('/ipc/notas_guardadas'), { timeout: 60000 });
    await outra.goto(url);
    await outra.getByText('Turbo desligado:').waitFor();
    await outra.getByRole('button', { name: 'Ligar Competitivo' }).click();
    await outra.getByText('Turbo Competitivo ligado.').waitFor({ timeout: 120000 });
    await guardadas;
    await outra.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await outra.getByText(FRASE).count(), 0, 'a nota guardada voltou depois de o Zantor abrir de novo');
  } finally {
    await context.close();
  }
});
