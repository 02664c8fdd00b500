// The shell: navigation with every area of the product, the connection and automatic-mode
// status, and the notices; each area is a screen of its own. The first screen comes with the
// shell; every other one is loaded when it is first opened (its script and its part of the
// style), so the window's first paint carries only what it draws.
import { html, render, useState, useEffect, useRef } from './lib/preact.js';
import { askEarly, hasSecret, invoke, latest, on, onConnection, reportWindowEvents, startEvents } from './lib/api.js';
import { ActionButton, Badge, Banner, Icon, Logo, Spinner, Toasts, clearNotices, toast, useFocusKeeper } from './lib/ui.js';
import { MODE_NAMES, gameName } from './lib/format.js';
import { Otimizador } from './screens/otimizador.js';

// The style of the screens after the first, asked for once, with the first of them.
let estiloDasTelas = null;
function carregarEstilo() {
  if (!estiloDasTelas) {
    estiloDasTelas = new Promise((resolve, reject) => {
      const link = document.createElement('link');
      link.rel = 'stylesheet';
      link.href = '/telas.css';
      link.onload = () => resolve();
      link.onerror = () => {
        link.remove();
        estiloDasTelas = null;  // asked again by the next try
        reject(new Error('não consegui carregar o estilo da tela'));
      };
      document.head.appendChild(link);
    });
  }
  return estiloDasTelas;
}

// A screen's module with its style; what it exports is { screen, extra }.
const tela = (importar) => () => Promise.all([importar(), carregarEstilo()]).then(([m]) => m);

const AREAS = [
  { id: 'otimizador', title: 'Otimizador', icon: 'otimizador', screen: Otimizador,
    sub: 'Perfis, Turbo e tudo o que o Zantor mudou, sempre com como desfazer.' },
  { id: 'diagnostico', title: 'Diagnóstico do PC', icon: 'diagnostico',
    load: tela(() => import('./screens/diagnostico.js').then((m) => ({ screen: m.Diagnostico }))),
    sub: 'Processador, memória, placa de vídeo, discos, monitores e Windows: o que atrapalha o jogo e o que fazer.' },
  { id: 'monitor', title: 'Monitor ao vivo', icon: 'monitor',
    load: tela(() => Promise.all([import('./screens/monitor.js'), import('./screens/fps_aovivo.js')])
      .then(([m, f]) => ({ screen: m.Monitor, extra: f.FpsAoVivoCard }))),
    sub: 'Processador, memória, placa de vídeo e disco enquanto você joga, com alertas quando algo sai do normal.' },
  { id: 'ferramentas', title: 'Ferramentas rápidas', icon: 'ferramentas',
    load: tela(() => import('./screens/ferramentas.js').then((m) => ({ screen: m.Ferramentas }))),
    sub: 'Rede, DNS, latência de DPC, mouse, inicialização, placa de vídeo, taxa do monitor e a Sentinela: onde começa o lag, o que não devia estar rodando e o que resolve.' },
  { id: 'restaurar', title: 'Restaurar padrões', icon: 'restaurar',
    load: tela(() => import('./screens/restaurar.js').then((m) => ({ screen: m.Restaurar }))),
    sub: 'Configurações e serviços do Windows que tweaks mudaram: veja o risco e devolva ao padrão, com cópia de segurança.' },
  { id: 'prova', title: 'Prova de FPS', icon: 'prova',
    load: tela(() => import('./screens/prova.js').then((m) => ({ screen: m.Prova }))),
    sub: 'Mede os quadros do seu jogo sem ajustes e com o Turbo, em rodadas alternadas, e mostra se o ganho é real.' },
  { id: 'configuracoes', title: 'Configurações', icon: 'configuracoes',
    load: tela(() => import('./screens/configuracoes.js').then((m) => ({ screen: m.Configuracoes }))),
    sub: 'Modo automático, jogos reconhecidos, início com o Windows, monitor ao vivo e atualizações.' },
];

// The screens loaded so far, by area.
const carregadas = new Map();

// An area's screen: at once when it came with the shell or was loaded before; else loaded now,
// with a line that says so, and what failed with a way to try again.
function useTela(area) {
  const pronta = area.screen ? { screen: area.screen, extra: area.extra } : carregadas.get(area.id);
  const [tentativa, setTentativa] = useState(0);
  const [falha, setFalha] = useState(null);
  const [, setCarregou] = useState(false);
  useEffect(() => {
    if (pronta) return undefined;
    let vivo = true;
    setFalha(null);
    area.load().then((m) => {
      carregadas.set(area.id, m);
      if (vivo) setCarregou(true);
    }, (e) => { if (vivo) setFalha(String(e && e.message ? e.message : e)); });
    return () => { vivo = false; };
  }, [area.id, tentativa]);
  return { pronta, falha, deNovo: () => setTentativa((n) => n + 1) };
}

function AreaTela({ area, go, anchor }) {
  const { pronta, falha, deNovo } = useTela(area);
  if (pronta) {
    const Screen = pronta.screen;
    const Extra = pronta.extra;
    return html`<${Screen} key=${area.id} go=${go} anchor=${anchor} />
      ${Extra && html`<div class="area-extra"><${Extra} key=${area.id + '-extra'} /></div>`}`;
  }
  if (falha) {
    return html`<${Banner} tone="erro" title="Não consegui abrir esta área"
      actions=${html`<${ActionButton} label="Tentar de novo" run=${deNovo} />`}><p>${falha}</p></${Banner}>`;
  }
  return html`<div class="loading" role="status"><${Spinner} /> Carregando…</div>`;
}

function Nav({ current, go }) {
  const refs = useRef([]);
  const key = (e, i) => {
    const d = e.key === 'ArrowDown' ? 1 : e.key === 'ArrowUp' ? -1 : 0;
    if (!d) return;
    e.preventDefault();
    refs.current[(i + d + AREAS.length) % AREAS.length].focus();
  };
  return html`<nav class="nav" aria-label="Áreas do Zantor">
    <div class="brand"><${Logo} /><span class="nav-text">ZANTOR</span></div>
    <ul>
      ${AREAS.map((a, i) => html`<li key=${a.id}>
        <button type="button" ref=${(el) => (refs.current[i] = el)} class=${a.id === current ? 'current' : ''}
          aria-current=${a.id === current ? 'page' : undefined} data-area=${a.id} title=${a.title}
          onClick=${() => go(a.id)} onKeyDown=${(e) => key(e, i)}>
          <${Icon} name=${a.icon} />
          <span class="nav-text"><span>${a.title}</span></span>
        </button>
      </li>`)}
    </ul>
  </nav>`;
}

function AutoStatus() {
  const [st, setSt] = useState(latest('zantor:auto'));
  useEffect(() => {
    const off = on('zantor:auto', setSt);
    // An event that came between the first drawing and now; else the status is asked for, so it is
    // there from the start, not only once the automatic mode has seen a game.
    const early = latest('zantor:auto');
    if (early) setSt(early);
    else invoke('auto_get').then((v) => { if (!latest('zantor:auto')) setSt(v); }, () => {});
    return off;
  }, []);
  if (!st) return null;
  const text = !st.enabled ? 'Automático desligado'
    : st.game ? `Automático: ${gameName(st.game)}${st.turboOn ? ` · Turbo ${MODE_NAMES[st.mode] || st.mode}` : ''}`
    : 'Automático: aguardando um jogo';
  return html`<span class="pill" data-testid="auto-status" title=${st.lastError || st.game || ''}>
    <span class=${'dot' + (st.enabled ? ' on' : '')}></span>${text}
    ${st.lastError && html` <${Badge} tone="warn">erro</${Badge}>`}</span>`;
}

function Connection() {
  const [online, setOnline] = useState(true);
  useEffect(() => onConnection(setOnline), []);
  return online ? null : html`<span class="pill pill-warn" role="status">
    <span class="dot warn"></span>Reconectando ao Zantor…</span>`;
}

// "Sair" was chosen: the program closes (it may wait on the Turbo's own undo), so nothing on the
// page will answer for long.
function Fechando() {
  const [fechando, setFechando] = useState(latest('zantor:fechando') !== undefined);
  useEffect(() => on('zantor:fechando', () => setFechando(true)), []);
  return fechando ? html`<span class="pill pill-warn" role="status" data-testid="fechando">
    <span class="dot warn"></span>Fechando o Zantor…</span>` : null;
}

// The program ended ("Sair", or an update's installer took over): the page says so over
// everything else, since nothing on it is true any more.
// What the end left of the Turbo, as the program says it: switched off, switched off but for
// a list, or not known; a fix the user asked for, which is no part of the Turbo; the prompts left
// open; what the next start does. Anything else reads as switched off.
function fimDoTurbo(d) {
  const fim = d && typeof d === 'object' ? d : {};
  const texto = (v) => (typeof v === 'string' && v ? v : null);
  const restante = Array.isArray(fim.restante) ? fim.restante.filter((x) => typeof x === 'string') : [];
  const turbo = fim.turbo === 'incerto' ? 'incerto' : fim.turbo === 'em-parte' && restante.length ? 'em-parte' : 'desligado';
  return { turbo, restante, correcoes: texto(fim.correcoes), aviso: texto(fim.aviso), depois: texto(fim.depois),
    atualizacao: texto(fim.atualizacao) };
}

function Encerrado() {
  const [fim, setFim] = useState(latest('zantor:encerrado') !== undefined ? fimDoTurbo(latest('zantor:encerrado')) : null);
  const botao = useRef(null);
  useEffect(() => {
    const off = on('zantor:encerrado', (d) => setFim(fimDoTurbo(d)));
    if (latest('zantor:encerrado') !== undefined) setFim(fimDoTurbo(latest('zantor:encerrado')));  // came before this listened
    return off;
  }, []);
  useEffect(() => {
    // The box may be taller than the window: its top stays in view, the focus on its button.
    if (fim && botao.current) botao.current.focus({ preventScroll: true });
  }, [fim]);
  if (!fim) return null;
  const primeira = fim.turbo === 'incerto' ? 'O Zantor fechou antes de terminar de desligar o Turbo.'
    : fim.turbo === 'em-parte' ? 'O Turbo foi desligado, menos:' : 'O Turbo foi desligado.';
  return html`<div class="encerrado" role="alertdialog" aria-modal="true" aria-labelledby="encerrado-titulo"
    aria-describedby="encerrado-texto">
    <div class="encerrado-caixa">
      <${Logo} size=${48} />
      <h1 id="encerrado-titulo">${fim.atualizacao ? `O Zantor está sendo atualizado para a versão ${fim.atualizacao}`
        : 'O Zantor foi encerrado'}</h1>
      <div id="encerrado-texto" class="encerrado-texto">
        ${fim.atualizacao && html`<p data-testid="encerrado-atualizacao">O instalador está pondo a versão
          ${' '}${fim.atualizacao} no lugar desta e abre o Zantor novo sozinho quando terminar: não é preciso abrir o
          Zantor.</p>`}
        <p>${primeira}</p>
        ${fim.turbo === 'em-parte' && html`<ul class="encerrado-restante" aria-label="O que ficou ligado">
          ${fim.restante.map((r) => html`<li>${r}</li>`)}</ul>`}
        ${fim.correcoes && html`<p data-testid="encerrado-correcoes">${fim.correcoes}</p>`}
        ${fim.aviso && html`<p class="encerrado-aviso">${fim.aviso}</p>`}
        ${fim.depois && html`<p>${fim.depois}</p>`}
        <p>${fim.atualizacao ? 'Esta janela não mostra mais nada atual e pode ser fechada.'
          : 'Esta janela não mostra mais nada atual: abra o Zantor de novo para continuar.'}</p>
      </div>
      <button type="button" class="btn" ref=${botao} onClick=${() => window.close()}>Fechar esta janela</button>
    </div>
  </div>`;
}

function Shell() {
  const [current, setCurrent] = useState('otimizador');
  // A part of the next screen to bring into view once it shows (a card's id).
  const [anchor, setAnchor] = useState(null);
  const area = AREAS.find((a) => a.id === current);
  const main = useRef(null);
  const navegou = useRef(false);
  useFocusKeeper(main);
  useEffect(() => on('agent:error', (e) => toast('erro', typeof e === 'string' ? e : JSON.stringify(e))), []);
  const go = (id, part = null) => {
    navegou.current = true;
    if (id !== current) clearNotices();
    setCurrent(id);
    setAnchor(part);
    if (main.current) main.current.scrollTop = 0;
  };
  // Opened again by the installer after a failed update: the page starts where it says why,
  // unless the user went elsewhere first.
  useEffect(() => {
    invoke('atualizacao_estado').then((e) => {
      if (e && e.falhou && !navegou.current) go('configuracoes', 'atualizacoes');
    }, () => {});
  }, []);
  return html`<div class="shell">
    <${Nav} current=${current} go=${go} />
    <main class="main" ref=${main} tabindex="-1">
      <header class="top">
        <div>
          <h1>${area.title}</h1>
          ${area.sub && html`<p class="top-sub">${area.sub}</p>`}
        </div>
        <div class="top-status"><${Fechando} /><${Connection} /><${AutoStatus} /></div>
      </header>
      <${AreaTela} key=${area.id} area=${area} go=${go} anchor=${anchor} />
    </main>
    <${Toasts} />
    <${Encerrado} />
  </div>`;
}

function NoSecret() {
  return html`<div class="nosecret">
    <${Logo} size=${56} />
    <h1>Abra o Zantor pelo próprio programa</h1>
    <p>Este endereço não traz a chave de acesso desta sessão. Use a janela que o Zantor abre, ou o endereço
      completo que ele mostra ao iniciar.</p>
  </div>`;
}

// The page's own HTML already shows the shell, painted before this script came (ui/inicio.js);
// it is replaced now.
function start() {
  const root = document.getElementById('app');
  root.textContent = '';
  if (hasSecret()) {
    startEvents();
    reportWindowEvents();
    render(html`<${Shell} />`, root);
  } else {
    render(html`<${NoSecret} />`, root);
  }
}
// The optimizer, the first screen, is asked for its state at once.
askEarly('opt_state');
start();
