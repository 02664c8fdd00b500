// "Rede": where a lag starts. The core pings the home router, the internet (1.1.1.1, or 8.8.8.8)
// and the game's server once a second while this card asks for its status; the card asks every
// second while it is on screen, with the game in play the last live snapshot named. Snapshots
// come only while the Monitor screen is open: without one the core watches the game its live
// monitor holds in play, and names it in "jogoDoMonitor". Only what the automatic mode counts as
// a game is called the game here: one the core has not confirmed yet ("confirmado" false: a 3D
// program seen by one check) is not named, and a 3D program it does not know ("reconhecido"
// false: a video editor) is named as such, with what makes it count, and its server not measured.
import { html, useState, useEffect, useRef } from '../../lib/preact.js';
import { invoke, latest, on } from '../../lib/api.js';
import { Badge, Banner, Card, Icon, Spinner } from '../../lib/ui.js';
import { gameName, number } from '../../lib/format.js';

export const ms = (v) => (!Number.isFinite(v) ? '—' : v > 0 && v < 1 ? '< 1 ms' : number(v, 1, 0) + ' ms');
export const perda = (v) => (Number.isFinite(v) ? number(v) + '%' : '—');

export const TOM = { ok: 'ok', atencao: 'warn', ruim: 'erro' };

// The game in play, as the live monitor's last snapshot named it: the active profile's or the
// user's list's (a program the monitor only inferred from its 3D use, source 3, is left to the
// core, which knows whether it is a known game).
function jogoDoSnapshot(snap) {
  const r = snap && snap.rules;
  if (!r || !r.gamePresent || !Number.isInteger(r.gamePid) || r.gameSource === 3) return null;
  return { pid: r.gamePid, nome: typeof r.gameName === 'string' ? r.gameName : '' };
}

function Segmento({ titulo, icone, seg, vazio, testid }) {
  return html`<div class=${'net-seg' + (seg ? '' : ' net-seg-off')} data-testid=${testid}>
    <div class="net-seg-head"><${Icon} name=${icone} /><span>${titulo}</span>
      ${seg && seg.viaTcp && html`<${Badge} tone="info" title="O servidor não responde a ping: medido abrindo conexões TCP">via TCP</${Badge}>`}
      ${seg && seg.estimado && html`<${Badge} tone="warn" title="Só havia conexões em portas web (443 ou 80): pode não ser o servidor da partida">estimado</${Badge}>`}
    </div>
    ${seg ? html`<div class="net-seg-ip mono">${seg.ip}</div>
      <div class="net-figs">
        <div><span class="net-big">${ms(seg.ms)}</span><span class="net-lab">ping</span></div>
        <div><span>${ms(seg.jitter)}</span><span class="net-lab">oscilação</span></div>
        <div><span>${perda(seg.perda)}</span><span class="net-lab">perda</span></div>
      </div>
      <div class="dim small">${seg.amostras} ${seg.amostras === 1 ? 'medida' : 'medidas'}</div>`
      : html`<p class="dim small net-seg-empty">${vazio}</p>`}
  </div>`;
}

// The last pings as bars (lost ones in red, at full height), oldest on the left, newest at the
// right edge; the scale's top is written beside the title.
function Historico({ pontos, titulo }) {
  const n = 60;
  const vals = pontos.filter((p) => Number.isFinite(p));
  const topo = Math.max(10, ...vals) * 1.15;
  const w = 600;
  const h = 64;
  const bw = w / n;
  const inicio = n - pontos.length;
  const perdidas = pontos.length - vals.length;
  return html`<figure class="net-hist">
    <figcaption class="net-hist-cap"><span class="dim small">${titulo}</span>
      <span class="dim small">escala até ${ms(topo)}${perdidas > 0 ? ` · ${perdidas} sem resposta` : ''}</span></figcaption>
    <svg viewBox=${`0 0 ${w} ${h}`} preserveAspectRatio="none" role="img"
      aria-label=${`${titulo}: ${pontos.length} medidas, ${perdidas} sem resposta`}>
      <line class="net-grid" x1="0" x2=${w} y1=${h / 2} y2=${h / 2} />
      ${pontos.map((p, i) => {
        const x = (inicio + i) * bw + 1;
        if (!Number.isFinite(p)) return html`<rect key=${i} class="net-bar-lost" x=${x} y="0" width=${bw - 2} height=${h} />`;
        const bh = Math.max(4, (p / topo) * h);
        return html`<rect key=${i} class="net-bar" x=${x} y=${h - bh} width=${bw - 2} height=${bh} />`;
      })}
    </svg>
  </figure>`;
}

export function Rede({ id }) {
  const [st, setSt] = useState(null);
  const [erro, setErro] = useState(null);
  const [jogoSnapshot, setJogo] = useState(jogoDoSnapshot(latest('live:snapshot')));
  const jogoRef = useRef(jogoSnapshot);
  jogoRef.current = jogoSnapshot;

  useEffect(() => on('live:snapshot', (s) => setJogo(jogoDoSnapshot(s))), []);

  useEffect(() => {
    let vivo = true;
    let pedindo = false;
    const pedir = async () => {
      if (pedindo || document.visibilityState === 'hidden') return;
      pedindo = true;
      try {
        const r = await invoke('rede_status', { pid: jogoRef.current ? jogoRef.current.pid : null });
        if (vivo) {
          setSt(r);
          setErro(null);
        }
      } catch (e) {
        if (vivo) setErro(String(e));
      } finally {
        pedindo = false;
      }
    };
    pedir();
    const t = setInterval(pedir, 1000);
    // The program ended: nothing more to ask.
    const off = on('zantor:encerrado', () => clearInterval(t));
    return () => {
      vivo = false;
      clearInterval(t);
      off();
    };
  }, []);

  const doNucleo = st && st.jogoDoMonitor;
  const visto = doNucleo && Number.isInteger(doNucleo.pid) && doNucleo.confirmado !== false
    ? { pid: doNucleo.pid, nome: typeof doNucleo.nome === 'string' ? doNucleo.nome : '' } : null;
  const jogo = jogoSnapshot || (visto && doNucleo.reconhecido !== false ? visto : null);
  // A program as busy on the graphics card as a game, that is none the automatic mode knows.
  const outro = !jogo && visto && doNucleo.reconhecido === false ? visto : null;
  const servidor = jogo && st ? st.jogo : null;
  const titulo = jogo ? gameName(jogo.nome) : '';
  const conexao = !st || st.wifi === null || st.wifi === undefined ? null : st.wifi ? 'Wi-Fi' : 'Cabo';
  const semJogo = jogo ? (st && st.jogoSemTcp
    ? `${titulo || 'O jogo'} não tem conexão com um servidor na internet agora.`
    : 'Procurando o servidor da partida…')
    : outro ? `${gameName(outro.nome) || 'Um programa'} usa a placa de vídeo como um jogo, mas não é um jogo que o Zantor `
      + 'conhece. Se for um jogo, inclua-o em Configurações › Jogos para medir o servidor dele.'
    : 'Nenhum jogo em andamento: abra o jogo para medir o caminho até o servidor.';

  return html`<${Card} id=${id} title="Rede" className="net"
    subtitle="Casa, internet e servidor do jogo, medidos a cada segundo enquanto você olha."
    actions=${html`${conexao && html`<${Badge} tone="muted">${conexao}</${Badge}>`}
      ${jogo && html`<${Badge} tone="accent" title=${(jogo.nome ? jogo.nome + ' · ' : '') + 'pid ' + jogo.pid}>${titulo || 'jogo'}</${Badge}>`}
      ${outro && html`<${Badge} tone="muted" title=${(outro.nome ? outro.nome + ' · ' : '') + 'pid ' + outro.pid
        + ' · processo 3D dominante (inferido)'}>${gameName(outro.nome) || 'programa 3D'}: não é jogo conhecido</${Badge}>`}`}>
    ${!st && !erro && html`<div class="loading" role="status"><${Spinner} /> Começando a medir…</div>`}
    ${erro && html`<${Banner} tone="erro" title="Não deu para ler a rede"><p>${erro}</p></${Banner}>`}
    ${st && html`<div aria-live="polite">
      <div class=${'net-verdict tone-' + (TOM[st.nivel] || 'info')} data-testid="rede-veredito">
        ${st.frase.startsWith('Medindo') ? html`<${Spinner} />` : html`<${Icon} name=${st.nivel === 'ok' ? 'ok' : 'alerta'} size=${20} />`}
        <p>${st.frase}</p>
      </div>
      <div class="net-segs">
        <${Segmento} titulo="Casa" icone="escudo" seg=${st.casa} testid="rede-casa"
          vazio=${st.internet ? 'Roteador não encontrado (sem rota para a internet).' : 'Procurando…'} />
        <div class="net-arrow" aria-hidden="true">›</div>
        <${Segmento} titulo="Internet" icone="info" seg=${st.internet} testid="rede-internet" vazio="Procurando…" />
        <div class="net-arrow" aria-hidden="true">›</div>
        <${Segmento} titulo="Servidor do jogo" icone="play" seg=${servidor} testid="rede-jogo" vazio=${semJogo} />
      </div>
      ${st.historico.length > 0 && html`<${Historico} pontos=${st.historico}
        titulo=${servidor ? 'Últimas medidas até o servidor do jogo' : 'Últimas medidas até a internet'} />`}
    </div>`}
  </${Card}>`;
}
