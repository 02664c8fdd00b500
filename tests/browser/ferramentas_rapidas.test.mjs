// Ferramentas rápidas, the quick tools: the DPC meter through a real elevated copy of the program,
// start-up items, the mouse test with scripted mice, the GPU choice per game and the refresh-rate
// fix, all on the simulated gaming PC.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, editMachineState, env, launchBrowser, machineState, newMachine, screenshot, startProgram,
  test } from './lib.mjs';

let m, program, browser, page, url;

const estado = () => machineState(m.machine);
const maquina = (f) => editMachineState(m.machine, f);
function arquivo(winPath, texto) {
  const host = path.join(m.machine, 'c', ...winPath.slice(3).split('\\'));
  mkdirSync(path.dirname(host), { recursive: true });
  writeFileSync(host, texto);
}
const sz = (data) => ({ type: 'REG_SZ', data });
const RUN = 'Software\\Microsoft\\Windows\\CurrentVersion\\Run';

async function abrir() {
  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  page = browser.pages()[0] || (await browser.newPage());
  await page.goto(url);
  await page.locator('nav [data-area="ferramentas"]').click();
}

before(async () => {
  m = newMachine('gaming-pc');
  await maquina((s) => {
    s.promptPolicy = 'accept';
    s.drivers = [{ base: 'fffff80510000000', name: 'ndis.sys' }, { base: 'fffff80520000000', name: 'nvlddmkm.sys' },
      { base: 'fffff80530000000', name: 'HDAudBus.sys' }];
    s.etw = { script: { eventsLost: 0, events: [
      { opcode: 66, routine: 'fffff80530000100', initial: 1000, ticks: 12000, repeat: 3 },
      { opcode: 66, routine: 'fffff80520000400', initial: 1000, ticks: 3000, repeat: 40 },
      { opcode: 50, routine: 'fffff80510000010', initial: 1000, ticks: 200, repeat: 100 },
    ] } };
    s.rawInput = { devices: [{ handle: 65603, name: '\\\\?\\HID#VID_046D&PID_C08B&MI_01#7&1a2b#{378de44c-56ef-11d1-bc8c-00a0c91405dd}',
      streams: [{ hz: 1000, fromMs: 0, toMs: 3600000, jitterMs: 0.05, dx: 2, dy: 1 }] }] };
    s.registry[`HKCU\\${RUN}`] = { Discord: sz('C:\\Users\\Gamer\\AppData\\Local\\Discord\\Update.exe --processStart Discord.exe'),
      'Meu Backup': sz('C:\\Program Files\\Backup\\backup.exe') };
    s.registry[`HKLM\\${RUN}`] = { SecurityHealth: { type: 'REG_EXPAND_SZ', data: '%windir%\\system32\\SecurityHealthSystray.exe' } };
  });
  arquivo('C:\\Users\\Gamer\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\Spotify.lnk', 'lnk');
  arquivo('C:\\Users\\Gamer\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\desktop.ini', 'ini');
  arquivo('C:\\Games\\Valorant\\VALORANT.exe', 'MZ');
  browser = await launchBrowser(m.dir);
  await abrir();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  if (m) m.cleanup();
});

const cartao = (nome) => page.getByRole('region', { name: nome, exact: true });

test('a área mostra os cinco cartões das ferramentas rápidas', async () => {
  for (const nome of ['Latência de DPC', 'Inicialização', 'Taxa do mouse', 'Placa de vídeo por jogo', 'Taxa de atualização'])
    await cartao(nome).waitFor();
  await cartao('Inicialização').getByTestId('inicializacao').waitFor();
  await cartao('Latência de DPC').scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-rapidas');
});

test('Latência de DPC: o aviso do Windows, o progresso, o veredito e os drivers', { guard: 90 }, async () => {
  const dpc = cartao('Latência de DPC');
  await dpc.getByLabel('Duração da medição').selectOption('5');
  await dpc.getByRole('button', { name: 'Medir' }).click();
  await dpc.getByTestId('dpc-progresso').getByText('O Windows vai pedir permissão de administrador', { exact: false }).waitFor();
  await dpc.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-dpc-medindo');
  await dpc.getByTestId('dpc').waitFor({ timeout: 60000 });
  await dpc.getByTestId('dpc-frase').getByText('HDAudBus.sys (áudio) teve picos de 1200 µs. Pode dar micro engasgos.', { exact: false }).waitFor();
  await dpc.getByText('Atenção').waitFor();
  const linhas = dpc.locator('tr[data-driver]');
  assert.equal(await linhas.count(), 3);
  assert.equal(await linhas.nth(0).getAttribute('data-driver'), 'HDAudBus.sys');
  await linhas.nth(1).getByText('driver da placa de vídeo').waitFor();
  await dpc.getByText('143 eventos', { exact: false }).waitFor();
  // The report file is gone from the exchange folder.
  await screenshot(page, 'ferramentas-dpc');

  await maquina((s) => { s.promptPolicy = 'decline'; });
  await dpc.getByRole('button', { name: 'Medir de novo' }).click();
  await dpc.getByTestId('dpc-erro').getByText('permissão negada no aviso do Windows').waitFor({ timeout: 20000 });
  await maquina((s) => { s.promptPolicy = 'accept'; });
});

test('Inicialização: por origem, com sugestões, e o interruptor só nos itens do usuário', async () => {
  const ini = cartao('Inicialização');
  const discord = ini.locator('tr[data-item="Discord"]');
  await discord.getByText('Pode desligar').waitFor();
  await discord.getByText('abre quando quiser falar').waitFor();
  await ini.locator('[data-origem="PastaUsuario"] tr[data-item="Spotify.lnk"]').waitFor();
  assert.equal(await ini.locator('tr[data-item="desktop.ini"]').count(), 0);
  const seguranca = ini.locator('[data-origem="Maquina"] tr[data-item="SecurityHealth"]');
  await seguranca.getByText('Deixe ligado').waitFor();
  await seguranca.getByText('muda no Gerenciador de Tarefas').waitFor();
  assert.equal(await seguranca.getByRole('switch').count(), 0);
  await ini.getByTestId('inicializacao-resumo').getByText('2 itens ligados podem abrir só quando você for usar.').waitFor();

  const chave = discord.getByRole('switch', { name: 'Abrir com o Windows: Discord' });
  assert.equal(await chave.getAttribute('aria-checked'), 'true');
  await chave.click();
  await page.waitForFunction(() => document.querySelector('tr[data-item="Discord"] [role="switch"]').getAttribute('aria-checked') === 'false');
  const aprovado = estado().registry['HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run'];
  const valor = Object.entries(aprovado).find(([k]) => k === 'Discord')[1];
  assert.equal(valor.type, 'REG_BINARY');
  assert.match(valor.hex, /^03000000[0-9a-f]{16}$/i);
  assert.ok(estado().registry[`HKCU\\${RUN}`].Discord, 'o valor do Run fica onde estava');
  await ini.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-inicializacao');

  // A list that changed under the page: the exact sentence, nothing written.
  await maquina((s) => { delete s.registry[`HKCU\\${RUN}`]['Meu Backup']; });
  await ini.locator('tr[data-item="Meu Backup"]').getByRole('switch').click();
  await ini.getByTestId('inicializacao-falha').getByText('esse item não está mais na lista de inicialização').waitFor();
});

test('Taxa do mouse: leitura ao vivo enquanto mexe, depois taxa, estabilidade, jitter e veredito', async () => {
  const mouse = cartao('Taxa do mouse');
  await mouse.getByLabel('Duração do teste').selectOption('5');
  await mouse.getByRole('button', { name: 'Testar o mouse' }).click();
  await mouse.getByTestId('mouse-polling').getByText('1000 Hz').waitFor({ timeout: 10000 });
  await mouse.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-mouse-medindo');
  const r = mouse.getByTestId('mouse');
  await r.waitFor({ timeout: 20000 });
  await r.getByText('Logitech 046D:C08B').waitFor();
  await r.getByText('Seu mouse está em 1000 Hz: o ponto ideal para jogar. Nada a mudar.').waitFor();
  await screenshot(page, 'ferramentas-mouse');
});

test('Placa de vídeo por jogo: as placas, a escolha gravada e a lista', async () => {
  const gpu = cartao('Placa de vídeo por jogo');
  await gpu.getByText('NVIDIA GeForce RTX 3070').waitFor();
  assert.equal(await gpu.getByText('Microsoft Basic Render Driver').count(), 0);
  await gpu.getByText('Nenhum jogo com placa escolhida.').waitFor();
  await gpu.getByLabel('Arquivo .exe do jogo').fill('C:\\Games\\Valorant\\Leiame.txt');
  await gpu.getByRole('button', { name: 'Aplicar' }).click();
  await gpu.getByTestId('gpu-resultado').getByText('escolha o arquivo .exe do jogo').waitFor();
  const valorant = 'C:\\Games\\Valorant\\VALORANT.exe';
  await gpu.getByLabel('Arquivo .exe do jogo').fill(valorant);
  await gpu.getByRole('button', { name: 'Aplicar' }).click();
  // A backslash inside a CSS string escapes the next character: each one is doubled.
  await gpu.locator(`tr[data-exe="${valorant.replaceAll('\\', '\\\\')}"]`).getByText('Alto desempenho').waitFor();
  const prefs = estado().registry['HKCU\\Software\\Microsoft\\DirectX\\UserGpuPreferences'];
  assert.deepEqual(Object.values(prefs).map((v) => v.data ?? v.hex), ['GpuPreference=2;']);
  await gpu.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-gpu');
});

test('Taxa de atualização: sobe o monitor de 60 Hz para 144 e volta depois de reabrir o programa', async () => {
  const hz = cartao('Taxa de atualização');
  await hz.getByRole('button', { name: 'Subir para o máximo' }).click();
  await hz.getByTestId('monitor-linhas').getByText('Monitor 1: 60 → 144 Hz').waitFor();
  assert.equal(estado().displays[0].current.hz, 144);
  await hz.getByRole('button', { name: 'Voltar' }).waitFor();
  await hz.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-monitor');

  await program.stop();
  await abrir();
  const depois = cartao('Taxa de atualização');
  await depois.getByRole('button', { name: 'Voltar' }).click();
  await depois.getByTestId('monitor-linhas').getByText('DISPLAY1: de volta a 60 Hz').waitFor();
  assert.equal(estado().displays[0].current.hz, 60);
  await depois.getByRole('button', { name: 'Voltar' }).waitFor({ state: 'detached' });
});
