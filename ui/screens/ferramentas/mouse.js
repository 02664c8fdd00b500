// "Taxa do mouse": the user moves the mouse for a few seconds while the program times its reports;
// live readings arrive as "zantor:mouse" every 100 ms, then the rate, stability, jitter and verdict.
import { html, useEffect, useState } from '../../lib/preact.js';
import { invoke, on } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty } from '../../lib/ui.js';
import { number as num } from '../../lib/format.js';

const DURACOES = [5, 10, 15];

function tom(m) {
  if (m.estabilidade_pct < 50) return 'bad';
  if (m.nominal <= 250) return 'warn';
  return 'ok';
}

export function Mouse({ id }) {
  const [segundos, setSegundos] = useState(5);
  const [medindo, setMedindo] = useState(false);
  const [vivo, setVivo] = useState(null);
  const [res, setRes] = useState(null);
  const [erro, setErro] = useState(null);

  useEffect(() => on('zantor:mouse', (p) => setVivo(p)), []);

  const medir = async () => {
    setErro(null);
    setRes(null);
    setVivo(null);
    setMedindo(true);
    try {
      setRes(await invoke('mouse_teste', { segundos }));
    } catch (e) {
      setErro(String(e));
    } finally {
      setMedindo(false);
    }
  };

  const total = segundos * 1000;
  const feito = vivo ? Math.max(0, Math.min(100, ((total - vivo.restante_ms) / total) * 100)) : 0;
  return html`<${Card} id=${id} title="Taxa do mouse" className="mouse-test"
    subtitle="Quantas vezes por segundo o mouse avisa a posição (polling) e se esse ritmo é estável."
    actions=${html`<div class="field-row">
      <label class="sr-only" for="mouse-segundos">Duração do teste</label>
      <select id="mouse-segundos" class="input select" value=${segundos} disabled=${medindo}
        onChange=${(e) => setSegundos(Number(e.currentTarget.value))}>
        ${DURACOES.map((d) => html`<option value=${d}>${d} s</option>`)}
      </select>
      <${ActionButton} label=${res ? 'Testar de novo' : 'Testar o mouse'} busyLabel="Mexa o mouse…" icon="play"
        tone=${res ? 'secondary' : 'primary'} run=${medir} />
    </div>`}>
    ${medindo && html`<div class="tool-progress" role="status" data-testid="mouse-progresso">
      <p><strong>Mexa o mouse rápido, em círculos, até o fim.</strong></p>
      <div class="tool-bar" aria-hidden="true"><span style=${{ width: feito + '%' }}></span></div>
      <div class="tool-live">
        <div class="stat"><span class="stat-label">Taxa agora</span><span class="stat-value" data-testid="mouse-polling">${vivo && vivo.polling ? `${num(vivo.polling)} Hz` : '—'}</span></div>
        <div class="stat"><span class="stat-label">Avisos/s</span><span class="stat-value">${vivo ? num(vivo.relatorios_s) : '—'}</span></div>
        <div class="stat"><span class="stat-label">Jitter</span><span class="stat-value">${vivo && vivo.jitter_ms !== null ? `${num(vivo.jitter_ms, 3)} ms` : '—'}</span></div>
        <div class="stat"><span class="stat-label">Falta</span><span class="stat-value">${vivo ? `${num(Math.ceil(vivo.restante_ms / 1000))} s` : `${segundos} s`}</span></div>
      </div>
    </div>`}
    ${erro && html`<${Banner} tone="erro" title="O teste não foi feito"><p data-testid="mouse-erro">${erro}</p></${Banner}>`}
    ${!res && !erro && !medindo && html`<${Empty} icon="info">Clique em testar e mexa o mouse sem parar durante o teste.</${Empty}>`}
    ${res && !medindo && res.aviso && html`<${Banner} tone="warn" title="Nenhum mouse medido"><p data-testid="mouse-aviso">${res.aviso}</p></${Banner}>`}
    ${res && !medindo && res.mouses.length > 0 && html`<div data-testid="mouse">
      ${res.mouses.map((m, i) => html`<div key=${i} class="mouse-result" data-mouse=${m.nome}>
        <div class="mouse-head"><strong>${m.nome}</strong> <${Badge} tone=${tom(m)}>${num(m.nominal)} Hz</${Badge}></div>
        <div class="tool-live">
          <div class="stat"><span class="stat-label">Taxa medida</span><span class="stat-value">${m.hz ? `${num(m.hz)} Hz` : '—'}</span></div>
          <div class="stat"><span class="stat-label">No ritmo</span><span class="stat-value">${num(m.estabilidade_pct)}%</span></div>
          <div class="stat"><span class="stat-label">Jitter</span><span class="stat-value">${num(m.jitter_ms, 3)} ms</span></div>
          <div class="stat"><span class="stat-label">Pico</span><span class="stat-value">${num(m.pico_hz)} Hz</span></div>
        </div>
        <p class="mouse-verdict">${m.veredito}</p>
      </div>`)}
    </div>`}
  </${Card}>`;
}
