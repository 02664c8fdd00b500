// The page's road to the core: commands (POST /ipc/<nome>), events (one event stream), the
// window events the page reports about itself and the desktop's save dialog. The secret comes in
// the fragment of the address ("#t=...") and stays in memory only.

const secret = new URLSearchParams(location.hash.slice(1)).get('t') || '';

export const hasSecret = () => /^[0-9a-f]{64}$/.test(secret);

// What a call rejects with when the core did not answer at all.
export const SEM_CONEXAO = 'Sem conexão com o Zantor: o programa foi fechado?';
// What a call rejects with, without asking, once the program said it ended.
export const ENCERRADO = 'O Zantor foi encerrado.';

// Calls a command. Resolves with its JSON value; rejects with the core's sentence, unchanged.
export async function invoke(name, args = {}) {
  if (ended) throw ENCERRADO;
  let resp;
  try {
    resp = await fetch('/ipc/' + name, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
      body: JSON.stringify(args),
      cache: 'no-store',
    });
  } catch (e) {
    throw SEM_CONEXAO;
  }
  let value;
  try {
    value = await resp.json();
  } catch (e) {
    throw resp.status === 403 ? 'Acesso recusado: abra o Zantor pelo próprio programa.' : SEM_CONEXAO;
  }
  if (resp.ok) return value;
  throw typeof value === 'string' ? value : JSON.stringify(value);
}

// The first screen's first question, asked while the page is still being drawn; its screen takes
// the answer once (then asks as usual).
const early = new Map();
export function askEarly(name) {
  if (!hasSecret() || early.has(name)) return;
  const p = invoke(name);
  p.catch(() => {});  // whoever takes it sees the failure
  early.set(name, p);
}
export function takeEarly(name) {
  const p = early.get(name);
  early.set(name, null);
  return p || invoke(name);
}

// The save dialog of the desktop: the page proposes a file name, the user chooses where. Resolves
// with the absolute path chosen, or null when the dialog was cancelled.
export async function saveDialog({ titulo, nome, tipo, extensao }) {
  let resp;
  try {
    resp = await fetch('/dialogo/salvar', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
      body: JSON.stringify({ titulo, nome, tipo, extensao }),
      cache: 'no-store',
    });
  } catch (e) {
    throw SEM_CONEXAO;
  }
  let value;
  try {
    value = await resp.json();
  } catch (e) {
    throw SEM_CONEXAO;
  }
  if (resp.ok) return value;
  throw typeof value === 'string' ? value : JSON.stringify(value);
}

// Events: one stream for the whole page, opened at start with every event name attached, so
// that nothing the core sends is missed; the core sends what came after the last event seen. A
// stream the browser gave up on (a reconnection that was refused) is opened again after a while.
// "zantor:fechando" says the program is closing ("Sair": it may wait on its own undo);
// "zantor:encerrado" says it ended: no stream is opened again. The latest payload of each name is
// kept.
export const EVENT_NAMES = ['setup:ready', 'zantor:auto', 'live:snapshot', 'agent:error', 'zantor:mouse',
  'zantor:prova', 'zantor:fps', 'zantor:grupo', 'zantor:fechando', 'zantor:encerrado', 'zantor:atualizacao'];
const listeners = new Map(EVENT_NAMES.map((n) => [n, new Set()]));
const latestByName = new Map();
const heardByName = new Map();  // how many events of each name came
const statusListeners = new Set();
let source = null;
let online = true;
let lastId = '';
let ended = false;
let retryMs = 0;

function setOnline(v) {
  if (v === online) return;
  online = v;
  for (const fn of statusListeners) fn(v);
}

function openStream() {
  const resume = lastId ? '&ultimo=' + encodeURIComponent(lastId) : '';
  const es = new EventSource('/events?t=' + secret + resume);
  source = es;
  es.onopen = () => {
    retryMs = 0;
    setOnline(true);
  };
  es.onerror = () => {
    if (ended) return;
    setOnline(false);
    if (es.readyState !== EventSource.CLOSED) return;  // the browser reconnects by itself
    es.close();
    if (source !== es) return;
    source = null;
    retryMs = Math.min(retryMs ? retryMs * 2 : 2000, 10000);
    setTimeout(() => {
      if (!ended && !source) openStream();
    }, retryMs);
  };
  for (const name of EVENT_NAMES) {
    es.addEventListener(name, (ev) => {
      if (ev.lastEventId) lastId = ev.lastEventId;
      let data;
      try {
        data = JSON.parse(ev.data);
      } catch (e) {
        data = ev.data;
      }
      if (name === 'zantor:encerrado') {
        ended = true;
        es.close();
      }
      latestByName.set(name, data);
      heardByName.set(name, (heardByName.get(name) || 0) + 1);
      for (const fn of listeners.get(name)) fn(data);
    });
  }
}

export function startEvents() {
  if (source || ended || !hasSecret()) return;
  openStream();
}

export function on(name, fn) {
  listeners.get(name).add(fn);
  return () => listeners.get(name).delete(fn);
}

export const latest = (name) => latestByName.get(name);

// Whether the program said it ended ("zantor:encerrado"): nothing is asked of it any more, and
// every screen that asks on a timer stops.
export const encerrado = () => ended;

// A state the core publishes with an event and answers with a command: the command's answer,
// then every event. Once an event has come, an answer still on its way is older and is dropped.
export function follow(name, command, set, onError) {
  let heard = false;
  const off = on(name, (data) => {
    heard = true;
    set(data);
  });
  invoke(command).then((data) => {
    if (!heard) set(data);
  }, onError);
  return off;
}

// A command that changes a state the core also publishes as `name`: its answer, unless an event
// came while the answer was on its way, which is then the newer state.
export async function invokePublished(name, command, args) {
  const before = heardByName.get(name) || 0;
  const data = await invoke(command, args);
  return (heardByName.get(name) || 0) === before ? data : latestByName.get(name);
}

export function onConnection(fn) {
  statusListeners.add(fn);
  return () => statusListeners.delete(fn);
}

// Window events: the page tells the core when it is hidden (minimised), seen again and closed.
function windowEvent(what) {
  if (!hasSecret()) return;
  fetch('/janela/' + what, {
    method: 'POST',
    headers: { Authorization: 'Bearer ' + secret },
    keepalive: true,
  }).catch(() => {});
}

export function reportWindowEvents() {
  document.addEventListener('visibilitychange', () => {
    windowEvent(document.visibilityState === 'hidden' ? 'minimizar' : 'restaurar');
  });
  window.addEventListener('pagehide', () => windowEvent('fechar'));
  // A page that (re)loads tells the core its window is there.
  if (document.visibilityState === 'visible') windowEvent('restaurar');
}
