// The page while the program closes and once it has closed: the optimizer still loading says that
// "Sair" closes the program (instead of "Carregando o otimizador…" for as long as the Turbo's undo
// waits on its prompt), the closing account tells a fix the user asked for apart from the Turbo,
// and with a long list fits a window at 200 % zoom: it scrolls from its top to its button, and
// nothing scrolls sideways.
import assert from 'node:assert/strict';
import { after, before, dev, env, ipcAt, launchChromium, newMachine, screenshot, startProgram, test, withWindow,
   } from './lib.mjs';

let m, program, browser, url, ipc;

before(async () => {
  m = newMachine();
  dev(m.machine, 'ipc', 'auto_set', '{"enabled":false}');
  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  ipc = ipcAt(url);
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (program) assert.equal((await program.stop()).code, 0);
  if (m) m.cleanup();
});

const withPage = (viewport, deviceScaleFactor, fn) => withWindow(browser, { viewport, deviceScaleFactor }, fn);

// "Sair" waits on the Turbo's undo and its prompt; the engine answers nothing meanwhile (here the
// optimizer's view is held back): the screen says the program is closing, and what it waits for.
test('o otimizador ainda carregando diz que o Zantor está fechando', async () => {
  await withPage({ width: 1200, height: 800 }, 1, async (page) => {
    await page.route('**/ipc/opt_state', () => {});  // never answered, as while the engine closes
    await page.goto(url);
    await page.getByText('Carregando o otimizador…').waitFor();
    await ipc('teste_evento', { nome: 'zantor:fechando', dados: { espera: null } });
    const fechando = page.getByTestId('otimizador-fechando');
    await fechando.waitFor();
    assert.match(await fechando.textContent(), /O Zantor está fechando\.\s*Desligando o Turbo e desfazendo os ajustes…/);
    assert.equal(await page.getByText('Carregando o otimizador…').count(), 0);
    await page.getByTestId('fechando').waitFor();  // the header says it on every screen
    await ipc('teste_evento', {
      nome: 'zantor:fechando',
      dados: { espera: 'Desfazendo os ajustes do Turbo: confirme o aviso do Windows' },
    });
    await page.getByText('Desfazendo os ajustes do Turbo: confirme o aviso do Windows.').waitFor();
    await page.getByText(/"Sair sem esperar" no ícone do Zantor/).waitFor();
    await screenshot(page, 'encerramento-fechando');
  });
  // A page opened meanwhile learns it at once.
  await withPage({ width: 1200, height: 800 }, 1, async (page) => {
    await page.route('**/ipc/opt_state', () => {});
    await page.goto(url);
    await page.getByTestId('otimizador-fechando').waitFor();
  });
});

const FIM = {
  turbo: 'em-parte',
  restante: [
    'serviço do fabricante (VortexControlSvc) (o Windows ainda fazia isso: pode ter ficado feito)',
    'serviço do fabricante (GameHelperSvc) (o Windows ainda fazia isso: pode ter ficado feito)',
    'serviço do fabricante (VortexUpdateSvc)',
    'economia de energia de USB e PCIe',
    'aceleração do mouse',
    'plano de energia',
    'prioridade do processador (slack.exe)',
    'arquivos temporários antigos (C:\\Users\\Gamer\\AppData\\Local\\Temp\\UmaPastaComUmNomeMuitoLongoQueNaoCabeNumaLinha)',
  ],
  aviso: 'Um pedido de permissão do Windows para trocar o DNS ficou aberto: com Sim, ele é trocado, e "Voltar ao ' +
    'automático" desfaz.',
  depois: 'Ao abrir de novo, o Zantor desfaz o que puder sozinho; o resto fica para o "Reverter tudo".',
};

// At 200 % of the default window the account is taller than the window: it starts at its top
// (the title in view), scrolls down to its button, which takes its click, and never sideways.
test('o aviso de encerrado com uma lista cabe a 200 % e rola até o botão', async () => {
  await withPage({ width: 600, height: 400 }, 2, async (page) => {
    await page.goto(url);
    await page.locator('nav [data-area="otimizador"]').waitFor();
    await ipc('teste_evento', { nome: 'zantor:encerrado', dados: FIM });
    const dialog = page.getByRole('alertdialog', { name: 'O Zantor foi encerrado' });
    await dialog.waitFor();
    assert.equal(await dialog.locator('li').count(), FIM.restante.length);
    const titulo = await page.locator('#encerrado-titulo').boundingBox();
    assert.ok(titulo && titulo.y >= 0 && titulo.y + titulo.height <= 400, `o título fora da janela: ${JSON.stringify(titulo)}`);
    await screenshot(page, 'encerramento-200-topo');
    const layout = await page.evaluate(() => {
      const fundo = document.querySelector('.encerrado');
      const botao = document.querySelector('.encerrado-caixa button');
      botao.scrollIntoView({ block: 'center' });
      const r = botao.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return {
        rola: fundo.scrollHeight > fundo.clientHeight,
        lado: fundo.scrollWidth > fundo.clientWidth + 1 || document.documentElement.scrollWidth > innerWidth,
        botaoVisivel: r.top >= 0 && r.bottom <= innerHeight,
        clicavel: !!hit && (hit === botao || botao.contains(hit)),
      };
    });
    assert.ok(layout.rola, 'a lista não passa da janela: o teste não mostra nada');
    assert.ok(!layout.lado, 'o aviso rola na horizontal');
    assert.ok(layout.botaoVisivel, 'o botão não chega à janela');
    assert.ok(layout.clicavel, 'o botão não recebe o clique');
    await screenshot(page, 'encerramento-200-botao');
  });
});

// A fix the user asked for ("Corrigir" Memory Management) that Windows was still making as the
// program closed: the account says the Turbo is off, lists nothing of it, and says the fix stays
// with its own "Desfazer". A program of its own: a page shown one end listens to nothing more,
// and the one above still has its own end to tell.
const CORRECAO = 'A correção de Memory Management pode ter sido feita e fica: ela não é parte do Turbo, e o ' +
  '"Desfazer" dela, em Correções, volta atrás.';

test('o aviso de encerrado diz que a correção pedida fica, fora do Turbo', async () => {
  const outra = newMachine();
  dev(outra.machine, 'ipc', 'auto_set', '{"enabled":false}');
  const programa = startProgram(env.harness, outra.machine);
  try {
    const endereco = (await programa.firstLine).slice('Zantor: '.length);
    await withPage({ width: 1200, height: 800 }, 1, async (page) => {
      await page.goto(endereco);
      await page.locator('nav [data-area="otimizador"]').waitFor();
      await ipcAt(endereco)('teste_evento', {
      nome: 'zantor:encerrado',
        dados: { turbo: 'desligado', restante: [], aviso: null, depois: null, correcoes: CORRECAO },
      });
      const dialog = page.getByRole('alertdialog', { name: 'O Zantor foi encerrado' });
      await dialog.waitFor();
      const correcao = page.getByTestId('encerrado-correcoes');
      await correcao.waitFor();
      assert.equal(await correcao.textContent(), CORRECAO);
      assert.match(await dialog.textContent(), /O Turbo foi desligado\./);
      assert.equal(await dialog.locator('li').count(), 0);
      assert.doesNotMatch(await dialog.textContent(), /Reverter tudo/);
      await screenshot(page, 'encerramento-correcao');
    });
  } finally {
    assert.equal((await programa.stop()).code, 0);
    outra.cleanup();
  }
});
