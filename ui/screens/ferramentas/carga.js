// "Teste de carga": how much the ping grows while the connection is full (bufferbloat). The core
// pings with the line idle, then while downloading, then while uploading (about 25 s), and grades
// the rise; the card follows the phases on its own clock meanwhile.
import { html, useState, useEffect, useRef } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty, Icon } from '../../lib/ui.js';
import { ms, perda, TOM } from './rede.js';
import { number } from '../../lib/format.js';

// The phases as the core runs them, in seconds.
const FASES = [
  { id: 'parado', nome: 'Ping com a conexão parada', dura: 6 },
  { id: 'baixando', nome: 'Baixando (download cheio)', dura: 10.5 },
  { id: 'enviando', nome: 'Enviando (upload cheio)', dura: 8.5 },
];
const TOTAL = FASES.reduce((s, f) => s + f.dura, 0);

function Progresso({ inicio }) {
  const [agora, setAgora] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setAgora(Date.now()), 250);
    return () => clearInterval(t);
  }, []);
  const passado = (agora - inicio) / 1000;
  let acc = 0;
  let atual = FASES.length - 1;
  for (let i = 0; i < FASES.length; i++) {
    if (passado < acc + FASES[i].dura) {
      atual = i;
      break;
    }
    acc += FASES[i].dura;
  }
  const pct = Math.min(100, (passado / TOTAL) * 100);
  return html`<div class="load-progress" role="status" data-testid="carga-progresso">
    <ol class="load-phases">
      ${FASES.map((f, i) => html`<li key=${f.id} class=${i < atual ? 'done' : i === atual ? 'now' : ''}>
        <span class="load-step">${i < atual ? html`<${Icon} name="ok" size=${14} />` : i + 1}</span>${f.nome}</li>`)}
    </ol>
    <div class="load-bar" aria-hidden="true"><span style=${{ width: pct + '%' }}></span></div>
    <p class="dim small">${passado < TOTAL ? `Cerca de ${Math.max(1, Math.ceil(TOTAL - passado))} s para o fim.`
      : 'Terminando…'} Evite usar a internet enquanto mede.</p>
  </div>`;
}

function Fase({ nome, f }) {
  return html`<tr><th scope="row">${nome}</th><td>${ms(f.ms)}</td><td>${ms(f.jitter)}</td><td>${perda(f.perda)}</td>
    <td class="dim">${f.amostras}</td></tr>`;
}

export function Carga({ id }) {
  const [inicio, setInicio] = useState(null);
  const [res, setRes] = useState(null);
  const [erro, setErro] = useState(null);
  const vivo = useRef(true);
  useEffect(() => () => { vivo.current = false; }, []);

  const rodar = async () => {
    setErro(null);
    setRes(null);
    setInicio(Date.now());
    try {
      const r = await invoke('rede_carga');
      if (vivo.current) setRes(r);
    } catch (e) {
      if (vivo.current) setErro(String(e));
    } finally {
      if (vivo.current) setInicio(null);
    }
  };

  return html`<${Card} id=${id} title="Teste de carga" className="load"
    subtitle="Mostra se o ping dispara quando alguém baixa ou envia algo (bufferbloat). Leva uns 25 s."
    actions=${html`<${ActionButton} label=${res || erro ? 'Testar de novo' : 'Iniciar teste'} busyLabel="Testando…"
      icon="play" tone=${res ? 'secondary' : 'primary'} run=${rodar} />`}>
    ${inicio && html`<${Progresso} inicio=${inicio} />`}
    ${!inicio && !res && !erro && html`<${Empty} icon="monitor">O teste enche a conexão por alguns segundos com um
      servidor de teste da Cloudflare e mede o ping para 1.1.1.1 enquanto isso.</${Empty}>`}
    ${erro && html`<${Banner} tone="erro" title="O teste não terminou"><p>${erro}</p></${Banner}>`}
    ${res && html`<div class="load-result" data-testid="carga-resultado">
      <div class=${'load-grade tone-' + (TOM[res.nivel] || 'info')}>
        <span class="load-note" aria-label=${'Nota ' + res.nota}>${res.nota}</span>
        <p>${res.frase}</p>
      </div>
      <div class="load-speeds">
        <span><${Badge} tone="muted">download</${Badge}> ${number(res.down_mbps, 1, 0)} Mbit/s</span>
        <span><${Badge} tone="muted">upload</${Badge}> ${number(res.up_mbps, 1, 0)} Mbit/s</span>
        <span><${Badge} tone="muted">o ping subiu</${Badge}> ${ms(res.aumento_ms)}</span>
      </div>
      <table class="rows load-table">
        <thead><tr><th>Fase</th><th>Ping</th><th>Oscilação</th><th>Perda</th><th>Medidas</th></tr></thead>
        <tbody>
          <${Fase} nome="Parado" f=${res.parado} />
          <${Fase} nome="Baixando" f=${res.baixando} />
          <${Fase} nome="Enviando" f=${res.enviando} />
        </tbody>
      </table>
    </div>`}
  </${Card}>`;
}
