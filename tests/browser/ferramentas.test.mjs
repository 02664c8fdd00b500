// Ferramentas rápidas against real peers on loopback, standing for the outside addresses the tools
// reach: a UDP echo endpoint for the pings, a TCP listener for the game's server, dnsmasq and a
// slowed dnspython resolver for the DNS benchmark, and an HTTPS server with its own certificate
// authority (trusted by the simulated machine alone) for the load test.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import dgram from 'node:dgram';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { after, before, dev, editMachineState, env, launchBrowser, machineState, newMachine, screenshot, startProgram,
  test } from './lib.mjs';

const aqui = path.dirname(fileURLToPath(import.meta.url));
let m, program, browser, page, url, origin, secret;
let jogo, servidor, rapido;
const filhos = [];

function run(cmd, args) {
  execFileSync(cmd, args, { stdio: 'ignore' });
}

function makePki(dir) {
  const ext = path.join(dir, 'ext.cnf');
  writeFileSync(ext, 'subjectAltName=DNS:speed.cloudflare.com\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout',
    path.join(dir, 'ca.key'), '-out', path.join(dir, 'ca.pem'), '-days', '2', '-subj', '/CN=Zantor teste rede',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout',
    path.join(dir, 'srv.key'), '-out', path.join(dir, 'srv.csr'), '-subj', '/CN=speed.cloudflare.com']);
  run('openssl', ['x509', '-req', '-in', path.join(dir, 'srv.csr'), '-CA', path.join(dir, 'ca.pem'), '-CAkey',
    path.join(dir, 'ca.key'), '-CAcreateserial', '-out', path.join(dir, 'srv.pem'), '-days', '2', '-extfile', ext]);
}

const listen = (srv, ...args) => new Promise((resolve) => srv.listen(...args, resolve));

async function livre() {
  const s = net.createServer();
  await listen(s, 0, '127.0.0.1');
  const p = s.address().port;
  await new Promise((r) => s.close(r));
  return p;
}

// dnsmasq on loopback answering the query name itself; resolves once it answers.
async function iniciarDnsmasq() {
  const porta = await livre();
  const args = ['--keep-in-foreground', '--conf-file=/dev/null', '--no-resolv', '--no-hosts', '--no-poll',
    '--listen-address=127.0.0.1', '--bind-interfaces', `--port=${porta}`, '--pid-file=',
    '--address=/www.google.com/142.250.0.1', '--local=/#/'];
  if (process.getuid && process.getuid() === 0) args.push('--user=root');
  const p = spawn('/usr/sbin/dnsmasq', args, { stdio: 'ignore' });
  filhos.push(p);
  await respondeDns(porta);
  return porta;
}

// Resolves once a DNS server on the port answers a query (asked again every 100 ms, 60 s at most).
async function respondeDns(porta) {
  const rotulos = ['www', 'google', 'com'].map((r) => Buffer.concat([Buffer.from([r.length]), Buffer.from(r)]));
  const pergunta = Buffer.concat([Buffer.from([0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0]), ...rotulos,
    Buffer.from([0, 0, 1, 0, 1])]);
  const s = dgram.createSocket('udp4');
  s.on('error', () => {});  // a refused send before the server listens: asked again
  try {
    await new Promise((resolve, reject) => {
      const limite = setTimeout(() => reject(new Error(`o dnsmasq não respondeu na porta ${porta} em 60 s`)), 60000);
      const perguntar = setInterval(() => s.send(pergunta, porta, '127.0.0.1'), 100);
      s.once('message', () => {
        clearTimeout(limite);
        clearInterval(perguntar);
        resolve();
      });
      s.send(pergunta, porta, '127.0.0.1');
    });
  } finally {
    s.close();
  }
}

// A UDP echo endpoint in a process of its own (so the test's own work never delays it), each echo
// after the given delay.
async function iniciarEco(atrasoMs) {
  const codigo = 'import socket, sys, time\n' +
    's = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n' +
    's.bind(("127.0.0.1", 0))\n' +
    'print(s.getsockname()[1], flush=True)\n' +
    'while True:\n' +
    '    d, a = s.recvfrom(2048)\n' +
    '    time.sleep(float(sys.argv[1]) / 1000)\n' +
    '    s.sendto(d, a)\n';
  const p = spawn('/usr/bin/python3', ['-c', codigo, String(atrasoMs)], { stdio: ['ignore', 'pipe', 'ignore'] });
  filhos.push(p);
  const linha = await new Promise((resolve) => createInterface({ input: p.stdout }).once('line', resolve));
  return Number(linha);
}

async function iniciarLento() {
  const p = spawn('/usr/bin/python3', [path.join(aqui, '..', 'support', 'dns_peer.py'), 'lento:30',
    path.join(m.dir, 'dns-lento.log')], { stdio: ['ignore', 'pipe', 'ignore'] });
  filhos.push(p);
  const linha = await new Promise((resolve) => createInterface({ input: p.stdout }).once('line', resolve));
  return Number(linha);
}

const maquina = (muda) => editMachineState(m.machine, muda);

async function send(nome, dados) {
  const r = await fetch(origin + '/ipc/teste_evento', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
    body: JSON.stringify({ nome, dados }),
  });
  assert.equal(r.status, 200);
}

async function ipc(nome, args = {}) {
  const r = await fetch(origin + '/ipc/' + nome, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
    body: JSON.stringify(args),
  });
  assert.equal(r.status, 200, await r.clone().text());
  return r.json();
}

before(async () => {
  m = newMachine();
  makePki(m.dir);

  const eco = await iniciarEco(0);
  const roteador = await iniciarEco(40);  // a slow home router: the verdict blames the home
  jogo = net.createServer((c) => c.end());
  await listen(jogo, 0, '127.0.0.1');

  const zeros = Buffer.alloc(1 << 20);
  servidor = https.createServer({ key: readFileSync(path.join(m.dir, 'srv.key')), cert: readFileSync(path.join(m.dir, 'srv.pem')) },
    (req, res) => {
      const u = new URL(req.url, 'https://speed.cloudflare.com');
      if (req.method === 'GET' && u.pathname === '/__down') {
        let falta = Math.min(Number(u.searchParams.get('bytes')) || 0, 100_000_000);
        res.writeHead(200, { 'Content-Length': falta, 'Content-Type': 'application/octet-stream' });
        const mais = () => {
          while (falta > 0) {
            const n = Math.min(falta, zeros.length);
            falta -= n;
            if (!res.write(n === zeros.length ? zeros : zeros.subarray(0, n))) return res.once('drain', mais);
          }
          res.end();
        };
        res.on('close', () => { falta = 0; });
        mais();
      } else if (req.method === 'POST' && u.pathname === '/__up') {
        req.on('data', () => {});
        req.on('end', () => res.writeHead(200, { 'Content-Length': 0 }).end());
      } else {
        res.writeHead(404).end();
      }
    });
  await listen(servidor, 0, '127.0.0.1');

  rapido = await iniciarDnsmasq();
  const lentoPorta = await iniciarLento();
  await maquina((s) => {
    s.trustedRootsPem = readFileSync(path.join(m.dir, 'ca.pem'), 'utf8');
    s.promptPolicy = 'accept';
    s.network.peers = {
      '1.1.1.1': { echo: eco },
      '192.168.0.1': { echo: roteador, udp: { 53: rapido } },
      '9.9.9.9': { udp: { 53: rapido } },
      '8.8.8.8': { echo: eco, udp: { 53: lentoPorta } },
      '203.0.113.7': { tcp: { 27015: jogo.address().port } },
    };
    s.network.hosts = { 'speed.cloudflare.com': servidor.address().port };
    s.network.tcp = [{ state: 5, local: '192.168.0.10:51000', remote: '203.0.113.7:27015', pid: 4242 }];
  });

  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  origin = new URL(url).origin;
  secret = new URL(url).hash.slice('#t='.length);
  browser = await launchBrowser(m.dir);
  page = browser.pages()[0] || (await browser.newPage());
  await page.goto(url);
  await page.locator('nav [data-area="ferramentas"]').click();
});

after(async () => {
  if (browser) await browser.close();
  if (program) await program.stop();
  for (const f of filhos) f.kill('SIGKILL');
  if (jogo) jogo.close();
  if (servidor) servidor.close();
  if (m) m.cleanup();
});

const cartao = (nome) => page.getByRole('region', { name: nome, exact: true });

test('a área mostra os três cartões', async () => {
  await cartao('Rede').waitFor();
  await cartao('DNS').waitFor();
  await cartao('Teste de carga').waitFor();
  await cartao('Rede').getByText('Começando a medir…').or(cartao('Rede').getByTestId('rede-veredito')).first().waitFor();
  await screenshot(page, 'ferramentas');
});

test('Rede: os três trechos ao vivo, com o servidor do jogo medido por TCP, e o veredito', { guard: 90 }, async () => {
  const rede = cartao('Rede');
  await rede.getByTestId('rede-casa').getByText('192.168.0.1').waitFor();
  await rede.getByTestId('rede-internet').getByText('1.1.1.1').waitFor();
  // The fixture's game was running and drawing before the program started: the card names it at
  // once (the live monitor's first 3D check of a known game), not a minute and a half later, by
  // the game's name, the executable in the title; it talks to no server.
  const nome = rede.locator('.card-head .badge-accent');
  await nome.getByText('Valorant', { exact: true }).waitFor();
  assert.match(await nome.getAttribute('title'), /^VALORANT-Win64-Shipping\.exe · pid \d+$/);
  assert.equal(await rede.getByText('VALORANT-Win64-Shipping.exe').count(), 0);
  await rede.getByTestId('rede-jogo').getByText('Valorant não tem conexão com um servidor na internet agora')
    .waitFor({ timeout: 20000 });
  // A 3D program the live monitor has seen once, not yet confirmed as a game (a video editor open
  // at the start): the card does not call it the game.
  // On a busy machine a poll can be answered elsewhere while its fetch is on the way: that one
  // is lost, the next one is changed.
  const naoConfirmado = async (route) => {
    try {
      const resposta = await route.fetch();
      const corpo = await resposta.json();
      corpo.jogoDoMonitor = { pid: 5150, nome: 'Resolve.exe', confirmado: false };
      await route.fulfill({ response: resposta, json: corpo });
    } catch (e) {
      if (!/already handled/.test(String(e))) throw e;
    }
  };
  await page.route('**/ipc/rede_status', naoConfirmado);
  await rede.getByTestId('rede-jogo').getByText('Nenhum jogo em andamento', { exact: false }).waitFor();
  assert.equal(await nome.count(), 0);
  assert.equal(await rede.getByText('Resolve', { exact: false }).count(), 0);
  await page.unrouteAll({ behavior: 'wait' });
  // Confirmed by its second 3D check, the video editor is still no game the automatic mode knows:
  // the card says what it is and how it would count, and calls nothing the game's server.
  const editor = async (route) => {
    try {
      const resposta = await route.fetch();
      const corpo = await resposta.json();
      corpo.jogoDoMonitor = { pid: 5150, nome: 'Resolve.exe', confirmado: true, reconhecido: false };
      await route.fulfill({ response: resposta, json: corpo });
    } catch (e) {
      if (!/already handled/.test(String(e))) throw e;
    }
  };
  await page.route('**/ipc/rede_status', editor);
  await rede.getByTestId('rede-jogo').getByText('Resolve usa a placa de vídeo como um jogo, mas não é um jogo que o '
    + 'Zantor conhece. Se for um jogo, inclua-o em Configurações › Jogos para medir o servidor dele.').waitFor();
  assert.equal(await nome.count(), 0);
  await rede.locator('.card-head .badge-muted').getByText('Resolve: não é jogo conhecido').waitFor();
  await rede.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-rede-programa-3d');
  // The page's only route: wait for a change on the way before the real answers come back.
  await page.unrouteAll({ behavior: 'wait' });
  await nome.getByText('Valorant', { exact: true }).waitFor();
  // Another game starts; the Monitor screen was never opened, so no snapshot names it: the core's
  // live monitor does (the game is on the watch-only list, which wins over the 3D use).
  await maquina((s) => {
    s.processes.push({ pid: 4242, name: 'cs2.exe', parentPid: 4120, createTime: 133000000000000000, threads: 4, sessionId: 1 });
  });
  await ipc('watch_only_add', { pattern: 'cs2.exe' });
  await nome.getByText('Counter-Strike 2', { exact: true }).waitFor({ timeout: 30000 });
  await rede.getByTestId('rede-jogo').getByText('203.0.113.7').waitFor({ timeout: 20000 });
  await screenshot(page, 'ferramentas-rede-jogo-do-nucleo');
  // A live snapshot naming the game in play: the card asks with its pid.
  await send('live:snapshot', { rules: { gamePresent: true, gamePid: 4242, gameName: 'cs2.exe' } });
  await nome.getByText('Counter-Strike 2', { exact: true }).waitFor();
  await rede.getByTestId('rede-jogo').getByText('203.0.113.7').waitFor({ timeout: 20000 });
  await rede.getByTestId('rede-jogo').getByText('via TCP').waitFor({ timeout: 20000 });
  // A snapshot whose game the live monitor only inferred from its 3D use: not the card's game; the
  // card asks without a pid, and the core names what it counts as a game.
  const semPid = page.waitForResponse((r) => r.url().endsWith('/ipc/rede_status')
    && JSON.parse(r.request().postData() || '{}').pid === null, { timeout: 20000 });
  await send('live:snapshot', { rules: { gamePresent: true, gamePid: 5150, gameName: 'Resolve.exe', gameSource: 3,
    gameLabel: 'processo 3D dominante (inferido)' } });
  await semPid;
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await nome.getByText('Counter-Strike 2', { exact: true }).waitFor();
  assert.equal(await rede.getByText('Resolve', { exact: false }).count(), 0);
  // The router answers in 40 ms: the trouble starts at home.
  await rede.getByTestId('rede-veredito')
    .getByText('A oscilação começa dentro da sua casa. Confira o cabo e reinicie o roteador.').waitFor({ timeout: 30000 });
  await rede.locator('.net-bar').first().waitFor();
  await rede.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-rede');
});

// Holds the answer of the next DNS measurement until the function returned is called.
async function segurarMedicao() {
  let soltar;
  const solta = new Promise((r) => { soltar = r; });
  await page.route('**/ipc/dns_medir', async (route) => {
    const resposta = await route.fetch();
    await solta;
    await route.fulfill({ response: resposta });
  }, { times: 1 });
  return soltar;
}

test('DNS: mede, marca o mais rápido, troca com confirmação e volta ao automático', async () => {
  const dns = cartao('DNS');
  // The measurement's answer is held until the button was seen busy: on a busy machine the whole
  // measurement (about a second) ends before the test's next look at the page.
  const soltarMedicao = await segurarMedicao();
  await dns.getByRole('button', { name: 'Medir DNS' }).click();
  try {
    await dns.getByRole('button', { name: 'Medindo… (até 5 s)' }).waitFor();
  } finally {
    soltarMedicao();
  }
  await dns.getByTestId('dns').waitFor({ timeout: 20000 });
  const linhas = dns.locator('tr[data-dns]');
  assert.equal(await linhas.count(), 6);
  // The two that answered first, the quicker one marked (dnsmasq, or the resolver that holds its
  // answers 30 ms: which real resolver was quicker is a race a busy machine may turn).
  const medidos = [await linhas.nth(0).getAttribute('data-dns'), await linhas.nth(1).getAttribute('data-dns')];
  assert.deepEqual([...medidos].sort(), ['google', 'quad9']);
  await linhas.nth(0).getByText('mais rápido').waitFor();
  const quad9 = dns.locator('tr[data-dns="quad9"]');
  const google = dns.locator('tr[data-dns="google"]');
  await dns.getByText('192.168.0.1', { exact: false }).first().waitFor();
  await dns.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-dns');

  // Declined by the user: nothing changes, the sentence says why.
  dev(m.machine, 'prompt', 'decline');
  await google.getByRole('button', { name: 'Usar este' }).click();
  await dns.getByText('Trocar o DNS da placa de rede para Google?').waitFor();
  await dns.getByRole('button', { name: 'Confirmar' }).click();
  await dns.getByTestId('dns-troca').getByText('permissão negada no aviso do Windows').waitFor();
  await dns.getByRole('alert').getByText('A troca do DNS falhou').waitFor({ timeout: 20000 });

  dev(m.machine, 'prompt', 'accept');
  await quad9.getByRole('button', { name: 'Usar este' }).click();
  await dns.getByRole('button', { name: 'Confirmar' }).click();
  await dns.getByTestId('dns-troca').getByText('Agora o Windows usa Quad9: 9.9.9.9, 149.112.112.112.').waitFor();
  await quad9.getByText('atual').waitFor();
  let state = machineState(m.machine);
  // The same elevated command line seals the way back (an adapter on DHCP: "dhcp") where only
  // administrators write, and notes the pair it sets before setting it.
  assert.match(state.network.commandLines.at(-1), new RegExp('^/d /c reg add HKLM\\\\SOFTWARE\\\\Zantor\\\\DnsAnterior '
    + '/v \\{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13\\} /t REG_SZ /d dhcp /f /reg:64 && reg add HKLM\\\\SOFTWARE\\\\Zantor'
    + '\\\\DnsTroca /v \\{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13\\} /t REG_SZ /d 9\\.9\\.9\\.9,149\\.112\\.112\\.112 '
    + '/f /reg:64 && netsh interface ipv4 set dnsservers name=12 source=static address=9\\.9\\.9\\.9 '));
  await screenshot(page, 'ferramentas-dns-trocado');

  await dns.getByRole('button', { name: 'Voltar ao automático' }).click();
  await dns.getByRole('button', { name: 'Confirmar' }).click();
  await dns.getByTestId('dns-troca').getByText('A placa de rede voltou ao DNS de antes. Agora: 192.168.0.1.').waitFor();
  state = machineState(m.machine);
  assert.equal(state.network.commandLines.at(-1),
    '/d /c netsh interface ipv4 set dnsservers name=12 source=dhcp && ipconfig /flushdns && '
    + 'reg delete HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v {4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13} /f /reg:64');
});

test('DNS: só oferece quem respondeu, e diz quando o DNS novo não responde', async () => {
  const dns = cartao('DNS');
  // The way back above was measured once too; the table is as that measurement left it. 1.1.1.1 answers echoes but no DNS query: no time, no switch to it.
  const cloudflare = dns.locator('tr[data-dns="cloudflare"]');
  await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
  await cloudflare.getByText('sem resposta').waitFor();
  assert.equal(await cloudflare.getByRole('button', { name: 'Usar este' }).count(), 0);

  // Google answered the benchmark, then stops answering: after the switch the card says so.
  await maquina((s) => { delete s.network.peers['8.8.8.8'].udp; });
  await dns.locator('tr[data-dns="google"]').getByRole('button', { name: 'Usar este' }).click();
  await dns.getByRole('button', { name: 'Confirmar' }).click();
  const aviso = dns.getByRole('alert');
  await aviso.getByText('O DNS novo não responde').waitFor({ timeout: 20000 });
  await dns.getByTestId('dns-troca').getByText('Agora o Windows usa Google: 8.8.8.8, 8.8.4.4.', { exact: false }).waitFor();
  await dns.getByTestId('dns-troca').getByText('o PC fica sem internet', { exact: false }).waitFor();
  // Two servers: neither of them answered.
  await dns.getByTestId('dns-troca').getByText('Mas nenhum deles respondeu daqui', { exact: false }).waitFor();
  assert.equal(await dns.getByText('Mas ele não', { exact: false }).count(), 0);
  assert.equal(await dns.getByText('DNS trocado').count(), 0);
  await dns.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-dns-sem-resposta');
  // The way back is right there.
  await aviso.getByRole('button', { name: 'Voltar ao automático' }).click();
  await dns.getByRole('button', { name: 'Confirmar' }).click();
  await dns.getByTestId('dns-troca').getByText('A placa de rede voltou ao DNS de antes. Agora: 192.168.0.1.', { exact: false })
    .waitFor({ timeout: 20000 });
  await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
});

test('DNS: com o primeiro servidor novo mudo e o segundo respondendo, avisa sem dizer que o PC fica sem internet', async () => {
  const dns = cartao('DNS');
  const quad9 = dns.locator('tr[data-dns="quad9"]');
  await quad9.getByRole('button', { name: 'Usar este' }).waitFor();
  // Quad9 answered the benchmark; then its first address goes quiet while its second answers.
  await maquina((s) => {
    delete s.network.peers['9.9.9.9'].udp;
    s.network.peers['149.112.112.112'] = { udp: { 53: rapido } };
  });
  try {
    await quad9.getByRole('button', { name: 'Usar este' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    const aviso = dns.getByTestId('dns-troca');
    await dns.getByText('O primeiro DNS novo não responde').waitFor({ timeout: 20000 });
    await aviso.getByText('o Windows passa a perguntar ao seguinte (149.112.112.112', { exact: false }).waitFor();
    assert.equal(await aviso.getByText('fica sem internet', { exact: false }).count(), 0);
    assert.equal(await dns.getByText('O DNS novo não responde', { exact: true }).count(), 0);
    await dns.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-primeiro-mudo');
    await dns.getByRole('button', { name: 'Voltar ao automático' }).first().click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await aviso.getByText('A placa de rede voltou ao DNS de antes.', { exact: false }).waitFor({ timeout: 20000 });
  } finally {
    await maquina((s) => {
      s.network.peers['9.9.9.9'].udp = { 53: rapido };
      delete s.network.peers['149.112.112.112'];
    });
  }
});

// A measurement asked before a switch answers for the servers from before it: coming after the
// switch, it must not put that table back (the old server marked "atual").
test('DNS: uma medição que chega depois de uma troca não traz de volta a tabela de antes', async () => {
  const dns = cartao('DNS');
  const medir = dns.getByRole('button', { name: /^Medir (DNS|de novo)$/ });
  const quad9 = dns.locator('tr[data-dns="quad9"]');
  // A fresh table: the servers the tests above silenced answer again.
  await medir.click();
  await medir.waitFor({ timeout: 20000 });
  await quad9.getByRole('button', { name: 'Usar este' }).waitFor();
  const soltarMedicao = await segurarMedicao();
  await medir.click();
  try {
    await quad9.getByRole('button', { name: 'Usar este' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByTestId('dns-troca').getByText('Agora o Windows usa Quad9', { exact: false }).waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
    await quad9.getByText('atual').waitFor();
  } finally {
    soltarMedicao();
  }
  // The held answer has come and its button is back.
  await medir.waitFor({ timeout: 20000 });
  assert.equal(await quad9.getByText('atual').count(), 1, 'a medição de antes da troca voltou a marcar o DNS antigo');
  assert.equal(await dns.locator('tr.dns-current').count(), 1);
  await dns.getByRole('button', { name: 'Voltar ao automático' }).first().click();
  await dns.getByRole('button', { name: 'Confirmar' }).click();
  await dns.getByTestId('dns-troca').getByText('A placa de rede voltou ao DNS de antes.', { exact: false })
    .waitFor({ timeout: 20000 });
});

// The adapter's servers, its sealed way back (HKLM, written only by the elevated command line) and
// the user's record of it, on the machine (each read of the machine is a zantor-dev run: checks made
// together share one).
const GUID = '{4F1E9A2C-7B3D-4C85-9E61-2A0D5B8C7F13}';
const chaveReg = (s, nome) => Object.keys(s.registry).find((k) => k.toLowerCase() === nome.toLowerCase());
const nameServer = (s = machineState(m.machine)) => {
  return s.registry[chaveReg(s, `HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\${GUID}`)]
    .NameServer.data;
};
const selo = (s = machineState(m.machine)) => {
  const k = chaveReg(s, 'HKLM\\SOFTWARE\\Zantor\\DnsAnterior');
  return k && s.registry[k][GUID] ? s.registry[k][GUID].data : null;
};
const registroDns = () => path.join(m.machine, 'c', 'Users', 'Gamer', 'AppData', 'Local', 'Zantor', 'state', 'dns_anterior.json');

test('DNS: o caminho de volta só diz "voltou" com a cópia protegida; sem ela, nomeia os servidores do registro e os põe de volta com o Sim', async () => {
  const dns = cartao('DNS');
  const medir = dns.getByRole('button', { name: /^Medir (DNS|de novo)$/ });
  const quad9 = dns.locator('tr[data-dns="quad9"]');
  const volta = dns.getByTestId('dns-volta');
  // The measurement over: the way back is clicked as that measurement left it, not while it runs.
  const medido = () => dns.getByRole('button', { name: 'Medir de novo' }).waitFor({ timeout: 20000 });
  const trocarParaQuad9 = async () => {
    await quad9.getByRole('button', { name: 'Usar este' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByTestId('dns-troca').getByText('Agora o Windows usa Quad9', { exact: false }).waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
  };
  // A router of the user's own set by hand (a Pi-hole, a family filter).
  await maquina((s) => {
    s.registry[chaveReg(s, `HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\${GUID}`)]
      .NameServer.data = '192.168.0.1';
  });
  try {
    await medir.click();
    await quad9.getByRole('button', { name: 'Usar este' }).waitFor({ timeout: 20000 });
    await trocarParaQuad9();
    assert.equal(selo(), '192.168.0.1');

    // The seal lost: the record's server is named as not confirmed, and goes back with the "Sim".
    await maquina((s) => { delete s.registry[chaveReg(s, 'HKLM\\SOFTWARE\\Zantor\\DnsAnterior')][GUID]; });
    await medir.click();
    await volta.getByText('O Zantor não pôde confirmar o DNS de antes: o registro dele diz 192.168.0.1, mas a cópia '
      + 'que só administradores gravam não está lá.', { exact: false }).waitFor({ timeout: 20000 });
    await medido();
    await volta.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-volta-sem-copia');
    await volta.getByRole('button', { name: 'Pôr de volta 192.168.0.1' }).click();
    await volta.getByText('Pôr na placa de rede 192.168.0.1? O Zantor não pôde confirmar que era esse.').waitFor();
    await volta.getByRole('button', { name: 'Confirmar' }).click();
    const troca = dns.getByTestId('dns-troca');
    await troca.getByText('A placa de rede usa de novo o servidor que você confirmou. Agora: 192.168.0.1.',
      { exact: false }).waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
    assert.equal(await dns.getByText('voltou ao DNS de antes', { exact: false }).count(), 0);
    let agora = machineState(m.machine);
    assert.equal(nameServer(agora), '192.168.0.1');
    assert.match(agora.network.commandLines.at(-1),
      /^\/d \/c netsh interface ipv4 set dnsservers name=12 source=static address=192\.168\.0\.1 register=primary validate=no && ipconfig \/flushdns$/);

    // The record lost, the seal kept: the seal is the way back.
    await trocarParaQuad9();
    rmSync(registroDns());
    await medir.click();
    await volta.getByText('Volta ao servidor que a placa usava antes da primeira troca: 192.168.0.1.').waitFor({ timeout: 20000 });
    await medido();
    await volta.getByRole('button', { name: 'Voltar ao automático' }).click();
    await volta.getByText('Devolver à placa de rede o DNS de antes (192.168.0.1)?').waitFor();
    await volta.getByRole('button', { name: 'Confirmar' }).click();
    await troca.getByText('A placa de rede voltou ao DNS de antes. Agora: 192.168.0.1.', { exact: false }).waitFor({ timeout: 20000 });
    agora = machineState(m.machine);
    assert.equal(nameServer(agora), '192.168.0.1');
    assert.equal(selo(agora), null);

    // The seal damaged: "Voltar ao automático" gives the automatic servers and says so, offering the
    // record's server still, which the record keeps.
    await trocarParaQuad9();
    await maquina((s) => { s.registry[chaveReg(s, 'HKLM\\SOFTWARE\\Zantor\\DnsAnterior')][GUID].data = '192.168.0.1;x'; });
    await medir.click();
    await volta.getByText('mas a cópia que só administradores gravam não pôde ser lida', { exact: false }).waitFor({ timeout: 20000 });
    await volta.getByRole('button', { name: 'Voltar ao automático' }).click();
    await volta.getByText('Passar a placa de rede para o DNS automático (o do roteador)?').waitFor();
    await volta.getByRole('button', { name: 'Confirmar' }).click();
    await troca.getByText('A placa de rede agora usa o DNS automático (o do roteador). Agora: 192.168.0.1. O DNS de antes '
      + 'não pôde ser confirmado: o registro do Zantor diz 192.168.0.1.', { exact: false }).waitFor({ timeout: 20000 });
    assert.equal(await dns.getByText('voltou ao DNS de antes', { exact: false }).count(), 0);
    agora = machineState(m.machine);
    assert.equal(nameServer(agora), '');
    assert.equal(selo(agora), '192.168.0.1;x', 'uma cópia que não pôde ser posta de volta não é apagada');
    assert.deepEqual(JSON.parse(readFileSync(registroDns(), 'utf8')), { [GUID]: ['192.168.0.1'] });
    await dns.getByRole('alert').getByRole('button', { name: 'Pôr de volta 192.168.0.1' }).waitFor({ timeout: 20000 });
    await dns.getByRole('alert').getByRole('button', { name: 'Não era esse' }).waitFor();
    assert.equal(await volta.count(), 0, 'o caminho de volta não repete os botões do aviso');
    await dns.getByRole('alert').scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-automatico-sem-copia');
  } finally {
    await maquina((s) => {
      s.registry[chaveReg(s, `HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\${GUID}`)]
        .NameServer.data = '';
      const k = chaveReg(s, 'HKLM\\SOFTWARE\\Zantor\\DnsAnterior');
      if (k) delete s.registry[k][GUID];
    });
    rmSync(registroDns(), { force: true });
  }
});

// The program ended and started again on the same machine, the page opened on its new address.
async function reiniciar() {
  await program.stop();
  program = startProgram(env.harness, m.machine);
  url = (await program.firstLine).slice('Zantor: '.length);
  origin = new URL(url).origin;
  secret = new URL(url).hash.slice('#t='.length);
  await page.goto(url);
  await page.locator('nav [data-area="ferramentas"]').click();
}

const chaveInterface = (guid) => `HKLM\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\${guid}`;
const registroLido = () => {
  try {
    return JSON.parse(readFileSync(registroDns(), 'utf8'));
  } catch {
    return null;
  }
};

test('DNS: "Voltar ao automático" sem a cópia guarda o registro; depois de reiniciar, oferece pôr de volta ou esquecer', async () => {
  let dns = cartao('DNS');
  const medir = () => cartao('DNS').getByRole('button', { name: /^Medir (DNS|de novo)$/ }).click();
  const trocarParaQuad9 = async () => {
    await dns.locator('tr[data-dns="quad9"]').getByRole('button', { name: 'Usar este' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByTestId('dns-troca').getByText('Agora o Windows usa Quad9', { exact: false }).waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
  };
  // The seal lost, then "Voltar ao automático": the automatic servers, and the Pi-hole still named.
  const automaticoSemCopia = async () => {
    await trocarParaQuad9();
    assert.equal(selo(), '192.168.0.53');
    await maquina((s) => { delete s.registry[chaveReg(s, 'HKLM\\SOFTWARE\\Zantor\\DnsAnterior')][GUID]; });
    await medir();
    await dns.getByTestId('dns-volta').getByText('o registro dele diz 192.168.0.53, mas a cópia que só administradores '
      + 'gravam não está lá. Se esse for mesmo o seu, ponha-o de volta; se não, volte ao automático.', { exact: false })
      .waitFor({ timeout: 20000 });
    await dns.getByTestId('dns-volta').getByRole('button', { name: 'Voltar ao automático' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByTestId('dns-troca').getByText('A placa de rede agora usa o DNS automático (o do roteador). Agora: '
      + '192.168.0.1. O DNS de antes não pôde ser confirmado: o registro do Zantor diz 192.168.0.53.', { exact: false })
      .waitFor({ timeout: 20000 });
    assert.equal(nameServer(), '');
    assert.deepEqual(registroLido(), { [GUID]: ['192.168.0.53'] });
  };
  // A Pi-hole of the user's own set by hand, answering on loopback.
  await maquina((s) => {
    s.registry[chaveReg(s, chaveInterface(GUID))].NameServer.data = '192.168.0.53';
    s.network.peers['192.168.0.53'] = { udp: { 53: rapido } };
  });
  try {
    await medir();
    await dns.locator('tr[data-dns="quad9"]').getByRole('button', { name: 'Usar este' }).waitFor({ timeout: 20000 });
    await automaticoSemCopia();
    const aviso = dns.getByRole('alert');
    await aviso.getByRole('button', { name: 'Pôr de volta 192.168.0.53' }).waitFor({ timeout: 20000 });
    await aviso.getByRole('button', { name: 'Não era esse' }).waitFor();

    // After a restart the Pi-hole is still offered, the card on the automatic servers.
    await reiniciar();
    dns = cartao('DNS');
    await medir();
    const volta = dns.getByTestId('dns-volta');
    await volta.getByText('A placa de rede usa o DNS automático (o do roteador). O registro do Zantor diz que antes era '
      + '192.168.0.53, mas a cópia que só administradores gravam não está lá, então o Zantor não pôde confirmar. Se esse '
      + 'for mesmo o seu, ponha-o de volta; se não, esqueça-o.').waitFor({ timeout: 20000 });
    assert.equal(await volta.getByRole('button', { name: 'Voltar ao automático' }).count(), 0);
    await volta.getByRole('button', { name: 'Não era esse' }).waitFor();
    await volta.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-registro-guardado');
    await volta.getByRole('button', { name: 'Pôr de volta 192.168.0.53' }).click();
    await volta.getByText('Pôr na placa de rede 192.168.0.53? O Zantor não pôde confirmar que era esse.').waitFor();
    await volta.getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByTestId('dns-troca').getByText('A placa de rede usa de novo o servidor que você confirmou. Agora: '
      + '192.168.0.53.', { exact: false }).waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
    const agora = machineState(m.machine);
    assert.equal(nameServer(agora), '192.168.0.53');
    assert.equal(registroLido(), null);
    assert.equal(selo(agora), null);
    assert.match(agora.network.commandLines.at(-1),
      /^\/d \/c netsh interface ipv4 set dnsservers name=12 source=static address=192\.168\.0\.53 register=primary validate=no && ipconfig \/flushdns$/);

    // The user's "no": the record goes, and the card stays on the automatic servers.
    await automaticoSemCopia();
    const linhas = machineState(m.machine).network.commandLines.length;
    await dns.getByRole('alert').getByRole('button', { name: 'Não era esse' }).click();
    await dns.getByText('Esquecer 192.168.0.53? O Zantor deixa de oferecer pô-lo de volta.').waitFor();
    await dns.getByRole('alert').getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByTestId('dns-troca').getByText('O Zantor não vai mais oferecer o servidor 192.168.0.53. A placa de rede '
      + 'continua no DNS automático (o do roteador).').waitFor({ timeout: 20000 });
    assert.equal(registroLido(), null);
    const depois = machineState(m.machine);
    assert.equal(nameServer(depois), '');
    assert.equal(depois.network.commandLines.length, linhas);
    assert.equal(await dns.getByTestId('dns-volta').count(), 0);
    await dns.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-esquecido');
  } finally {
    await maquina((s) => {
      s.registry[chaveReg(s, chaveInterface(GUID))].NameServer.data = '';
      const k = chaveReg(s, 'HKLM\\SOFTWARE\\Zantor\\DnsAnterior');
      if (k) delete s.registry[k][GUID];
      delete s.network.peers['192.168.0.53'];
    });
    rmSync(registroDns(), { force: true });
  }
});

test('DNS: a volta é da placa que foi trocada, mesmo com a internet passando por outra', async () => {
  const WIFI = '{7D2B8E16-3F5A-49C0-A8D4-6E1B2C9F0A57}';
  const dns = cartao('DNS');
  const medir = () => dns.getByRole('button', { name: /^Medir (DNS|de novo)$/ }).click();
  const volta = dns.getByTestId('dns-volta');
  const nameServerDe = (guid, s = machineState(m.machine)) => {
    return s.registry[chaveReg(s, chaveInterface(guid))].NameServer.data;
  };
  // A Wi-Fi card, first in the PC's list of servers and carrying the traffic.
  await maquina((s) => {
    s.network.adapters.unshift({ index: 18, luid: 19984723346456576, guid: WIFI, type: 71, alias: 'Wi-Fi',
      nextHop: '192.168.15.1', dhcpDns: ['192.168.15.1'] });
    s.network.route = 18;
    s.registry[chaveInterface(WIFI)] = { NameServer: { type: 'REG_SZ', data: '' } };
    s.network.peers['192.168.15.1'] = { udp: { 53: rapido } };
    s.network.peers['10.0.0.53'] = { udp: { 53: rapido } };
  });
  try {
    await medir();
    await dns.locator('tr[data-dns="quad9"]').getByRole('button', { name: 'Usar este' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
    let agora = machineState(m.machine);
    assert.match(agora.network.commandLines.at(-1), / name=18 source=static address=9\.9\.9\.9 /);
    assert.equal(nameServerDe(WIFI, agora), '9.9.9.9,149.112.112.112');

    // The traffic moves to the Ethernet card, on a server the user set by hand.
    await maquina((s) => {
      s.registry[chaveReg(s, chaveInterface(GUID))].NameServer.data = '10.0.0.53';
      s.network.route = 12;
    });
    await medir();
    await volta.getByText('O DNS que o Zantor trocou está na placa de rede “Wi-Fi”, mas a internet agora passa por outra '
      + 'placa. Volta ao DNS automático (o do roteador), que a placa de rede “Wi-Fi” usava antes da primeira troca.')
      .waitFor({ timeout: 20000 });
    // Quad9 reads "atual": the Wi-Fi's servers are first in the PC's list.
    await dns.locator('tr[data-dns="quad9"]').getByText('atual').waitFor();
    await volta.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-outra-placa');
    await volta.getByRole('button', { name: 'Voltar ao automático' }).click();
    await volta.getByText('Devolver à placa de rede “Wi-Fi” o DNS automático de antes?').waitFor();
    await volta.getByRole('button', { name: 'Confirmar' }).click();
    await dns.getByTestId('dns-troca').getByText('A placa de rede “Wi-Fi” voltou ao DNS de antes. Agora: 192.168.15.1, '
      + '10.0.0.53.', { exact: false }).waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
    agora = machineState(m.machine);
    assert.equal(nameServerDe(WIFI, agora), '');
    assert.equal(nameServerDe(GUID, agora), '10.0.0.53', 'a placa que o Zantor não trocou ficou como estava');
    assert.equal(agora.network.commandLines.at(-1),
      `/d /c netsh interface ipv4 set dnsservers name=18 source=dhcp && ipconfig /flushdns && reg delete `
      + `HKLM\\SOFTWARE\\Zantor\\DnsAnterior /v ${WIFI} /f /reg:64`);
    assert.equal(registroLido(), null);
    // Nothing the program switched is left: no way back is offered for the Ethernet card's own server.
    await medir();
    await dns.locator('tr[data-dns="quad9"]').getByRole('button', { name: 'Usar este' }).waitFor({ timeout: 20000 });
    assert.equal(await volta.count(), 0);
    await dns.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-outra-placa-voltou');
  } finally {
    await maquina((s) => {
      s.network.adapters = s.network.adapters.filter((a) => a.guid !== WIFI);
      s.network.route = 12;
      delete s.registry[chaveInterface(WIFI)];
      delete s.network.peers['192.168.15.1'];
      delete s.network.peers['10.0.0.53'];
      s.registry[chaveReg(s, chaveInterface(GUID))].NameServer.data = '';
      const k = chaveReg(s, 'HKLM\\SOFTWARE\\Zantor\\DnsAnterior');
      if (k) delete s.registry[k][WIFI];
    });
    rmSync(registroDns(), { force: true });
  }
});

// Windows stops the DNS switch after its first netsh command, then the way back the same way: the
// page says what the card holds, never "não foi trocado" for a card that changed, and offers the
// way back to the user's own pair at once; a page opened afresh says it too.
test('DNS: uma troca ou uma volta que o Windows parou no meio diz como a placa ficou e oferece a volta', { guard: 90 }, async () => {
  const dns = cartao('DNS');
  const measure = () => cartao('DNS').getByRole('button', { name: /^Medir (DNS|de novo)$/ }).click();
  const quad9 = dns.locator('tr[data-dns="quad9"]');
  const alertBox = dns.getByRole('alert');
  const outcome = dns.getByTestId('dns-troca');
  const piholePair = '192.168.0.53,192.168.0.54';
  // The next "netsh ... add dnsservers" fails (netsh ends with code 1), and the command
  // interpreter's "&&" runs nothing after it.
  const cutAtAdd = () => maquina((s) => {
    s.failures = [{ call: 'cmd.netsh', code: 1, path: 'add dnsservers', times: 1 }];
  });
  const backToAutomatic = async (where) => {
    await where.getByRole('button', { name: 'Voltar ao automático' }).click();
    await dns.getByText('Devolver à placa de rede o DNS de antes (192.168.0.53, 192.168.0.54)?').waitFor();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
  };
  await maquina((s) => {
    s.registry[chaveReg(s, chaveInterface(GUID))].NameServer.data = piholePair;
    s.network.peers['192.168.0.53'] = { udp: { 53: rapido } };
    s.network.peers['192.168.0.54'] = { udp: { 53: rapido } };
  });
  try {
    await measure();
    await quad9.getByRole('button', { name: 'Usar este' }).waitFor({ timeout: 20000 });

    // The switch stopped after its first server.
    await cutAtAdd();
    await quad9.getByRole('button', { name: 'Usar este' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await alertBox.getByText('A troca do DNS parou no meio').waitFor({ timeout: 20000 });
    await outcome.getByText('O Windows parou a troca do DNS no meio (código 1): a placa de rede ficou só com 9.9.9.9, o '
      + 'primeiro dos dois servidores do Quad9. “Voltar ao automático” devolve à placa de rede os servidores de antes: '
      + '192.168.0.53, 192.168.0.54. Ou tente a troca de novo.').waitFor();
    assert.equal(await dns.getByText('não foi trocado', { exact: false }).count(), 0);
    // The table measured again: the card's one server now, and Quad9 can be tried again.
    await dns.locator('.dns-now .mono').getByText('9.9.9.9', { exact: true }).waitFor();
    assert.equal(await dns.locator('.dns-now').getByText('192.168.0.5', { exact: false }).count(), 0);
    await quad9.getByText('atual').waitFor();
    await quad9.getByRole('button', { name: 'Usar este' }).waitFor();
    let now = machineState(m.machine);
    assert.equal(nameServer(now), '9.9.9.9');
    assert.equal(selo(now), piholePair);
    await alertBox.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-troca-pela-metade');
    await backToAutomatic(alertBox);
    await outcome.getByText('A placa de rede voltou ao DNS de antes. Agora: 192.168.0.53, 192.168.0.54.', { exact: false })
      .waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
    now = machineState(m.machine);
    assert.equal(nameServer(now), piholePair);
    assert.equal(selo(now), null);
    assert.equal(registroLido(), null);

    // A whole switch, then the way back stopped after the first of the user's servers.
    await quad9.getByRole('button', { name: 'Usar este' }).click();
    await dns.getByRole('button', { name: 'Confirmar' }).click();
    await outcome.getByText('Agora o Windows usa Quad9', { exact: false }).waitFor({ timeout: 20000 });
    await dns.getByText('DNS trocado').waitFor({ timeout: 20000 });
    await cutAtAdd();
    await backToAutomatic(dns.getByTestId('dns-volta'));
    await alertBox.getByText('A volta do DNS parou no meio').waitFor({ timeout: 20000 });
    await outcome.getByText('O Windows parou a volta do DNS no meio (código 1): a placa de rede ficou só com 192.168.0.53, '
      + 'sem 192.168.0.54. “Voltar ao automático” devolve à placa de rede os servidores de antes: 192.168.0.53, '
      + '192.168.0.54.').waitFor();
    assert.equal(await dns.getByText('voltou ao DNS de antes', { exact: false }).count(), 0);
    now = machineState(m.machine);
    assert.equal(nameServer(now), '192.168.0.53');
    assert.equal(selo(now), piholePair);
    await alertBox.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-volta-pela-metade');

    // A page opened afresh says it as well, and the way back finishes it.
    await page.reload();
    await page.locator('nav [data-area="ferramentas"]').click();
    await measure();
    const wayBack = cartao('DNS').getByTestId('dns-volta');
    await wayBack.getByText('A placa de rede ficou só com 192.168.0.53: uma troca do DNS parou no meio. Volta aos servidores '
      + 'que a placa usava antes da primeira troca: 192.168.0.53, 192.168.0.54.').waitFor({ timeout: 20000 });
    await wayBack.scrollIntoViewIfNeeded();
    await screenshot(page, 'ferramentas-dns-volta-pela-metade-reaberta');
    await backToAutomatic(wayBack);
    await cartao('DNS').getByTestId('dns-troca').getByText('A placa de rede voltou ao DNS de antes. Agora: 192.168.0.53, '
      + '192.168.0.54.', { exact: false }).waitFor({ timeout: 20000 });
    now = machineState(m.machine);
    assert.equal(nameServer(now), piholePair);
    assert.equal(selo(now), null);
    assert.equal(registroLido(), null);
  } finally {
    await maquina((s) => {
      s.failures = [];
      s.registry[chaveReg(s, chaveInterface(GUID))].NameServer.data = '';
      for (const key of ['HKLM\\SOFTWARE\\Zantor\\DnsAnterior', 'HKLM\\SOFTWARE\\Zantor\\DnsTroca']) {
        const k = chaveReg(s, key);
        if (k) delete s.registry[k][GUID];
      }
      delete s.network.peers['192.168.0.53'];
      delete s.network.peers['192.168.0.54'];
    });
    rmSync(registroDns(), { force: true });
  }
});

test('Teste de carga: as fases enquanto roda, depois a nota com a frase', { guard: 120 }, async () => {
  const carga = cartao('Teste de carga');
  await carga.getByRole('button', { name: 'Iniciar teste' }).click();
  const progresso = carga.getByTestId('carga-progresso');
  await progresso.getByText('Ping com a conexão parada').waitFor();
  assert.equal(await carga.getByRole('button', { name: 'Testando…' }).isDisabled(), true);
  await carga.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-carga-fases');
  // The other cards stay usable meanwhile.
  await cartao('Rede').getByTestId('rede-internet').getByText('1.1.1.1').waitFor();

  const resultado = carga.getByTestId('carga-resultado');
  await resultado.waitFor({ timeout: 90000 });
  const nota = await resultado.locator('.load-note').textContent();
  assert.ok(['A+', 'A', 'B', 'C', 'D', 'F'].includes(nota), nota);
  await resultado.getByText('o ping subiu', { exact: false }).first().waitFor();
  await resultado.getByRole('rowheader', { name: 'Baixando' }).waitFor();
  await carga.getByRole('button', { name: 'Testar de novo' }).waitFor();
  await carga.scrollIntoViewIfNeeded();
  await screenshot(page, 'ferramentas-carga');
});

// The last test of the file: the program says that it ended (a page left open after "Sair"). The
// page covers itself with what the end left of the Turbo, and nothing on it asks the program
// anything more: the Rede card asked every second, even after the end.
test('depois de "zantor:encerrado" a página diz o que ficou e para de perguntar', async () => {
  const rede = cartao('Rede');
  await rede.getByTestId('rede-internet').getByText('1.1.1.1').waitFor();
  await page.waitForRequest((r) => r.url().endsWith('/ipc/rede_status'), { timeout: 30000 });
  const pedidos = [];
  const ouvir = (req) => {
    if (req.url().includes('/ipc/')) pedidos.push({ url: req.url(), t: Date.now() });
  };
  page.on('request', ouvir);
  const servico = '"Parar e desativar serviço OEM (temporário)" em serviço VortexControlSvc';
  await ipc('teste_evento', {
    nome: 'zantor:encerrado',
    dados: {
      turbo: 'em-parte',
      restante: [servico],
      aviso: 'Um pedido de permissão do Windows ficou aberto: clique em Não.',
      depois: 'Ao abrir o Zantor de novo, use "Reverter tudo" para desfazer isso.',
    },
  });
  const dialog = page.getByRole('alertdialog', { name: 'O Zantor foi encerrado' });
  await dialog.waitFor();
  const fim = Date.now();
  await dialog.getByText('O Turbo foi desligado, menos:').waitFor();
  await dialog.getByRole('list', { name: 'O que ficou ligado' }).getByText(servico).waitFor();
  await dialog.getByText('clique em Não').waitFor();
  await dialog.getByText('use "Reverter tudo" para desfazer isso').waitFor();
  await screenshot(page, 'encerrado-em-parte');
  // Three of the Rede card's seconds go by: nothing is asked.
  await page.waitForTimeout(3500);
  page.off('request', ouvir);
  assert.deepEqual(pedidos.filter((p) => p.t >= fim), []);
});
