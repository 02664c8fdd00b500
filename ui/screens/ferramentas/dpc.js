// "Latência de DPC": which drivers hold the processor in interrupts and deferred calls. The
// measurement runs in an elevated copy of the program, so Windows asks for permission first.
import { html, useEffect, useRef, useState } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty } from '../../lib/ui.js';
import { number } from '../../lib/format.js';
import { AvisoInstalacao, useInstalacao } from '../instalacao.js';

const DURACOES = [5, 10, 20, 30, 60];
const NIVEL = {
  ok: { tone: 'ok', texto: 'Tudo certo' },
  atencao: { tone: 'warn', texto: 'Atenção' },
  ruim: { tone: 'bad', texto: 'Ruim' },
};

const us = (v) => `${number(Math.round(v))} µs`;
const msTotal = (v) => `${number(v, 1, 0)} ms`;

// Seconds since the measurement began, while it runs (the prompt included).
function useDecorrido(ativo) {
  const [s, setS] = useState(0);
  const inicio = useRef(0);
  useEffect(() => {
    if (!ativo) return undefined;
    inicio.current = Date.now();
    setS(0);
    const t = setInterval(() => setS(Math.floor((Date.now() - inicio.current) / 1000)), 500);
    return () => clearInterval(t);
  }, [ativo]);
  return s;
}

export function Dpc({ id }) {
  const [segundos, setSegundos] = useState(20);
  const [medindo, setMedindo] = useState(false);
  const [rel, setRel] = useState(null);
  const [erro, setErro] = useState(null);
  const decorrido = useDecorrido(medindo);
  // The measurement runs only in an elevated copy: without one there is nothing to click.
  const instalacao = useInstalacao();
  const semCopia = !!(instalacao && instalacao.frase);

  const medir = async () => {
    setErro(null);
    setMedindo(true);
    try {
      setRel(await invoke('dpc_medir', { segundos }));
    } catch (e) {
      setErro(String(e));
    } finally {
      setMedindo(false);
    }
  };

  const nivel = rel && (NIVEL[rel.nivel] || NIVEL.ok);
  return html`<${Card} id=${id} title="Latência de DPC" className="dpc"
    subtitle="Mede quais drivers seguram o processador (DPC e interrupções) enquanto você usa o PC normalmente."
    actions=${html`<div class="field-row">
      <label class="sr-only" for="dpc-segundos">Duração da medição</label>
      <select id="dpc-segundos" class="input select" value=${segundos} disabled=${medindo}
        onChange=${(e) => setSegundos(Number(e.currentTarget.value))}>
        ${DURACOES.map((d) => html`<option value=${d}>${d} s</option>`)}
      </select>
      <${ActionButton} label=${rel ? 'Medir de novo' : 'Medir'} busyLabel="Medindo…" icon="relogio"
        tone=${rel ? 'secondary' : 'primary'} disabled=${semCopia} run=${medir} />
    </div>`}>
    <${AvisoInstalacao} estado=${instalacao}>A medição de DPC roda como administrador, por isso não está disponível
      nesta cópia.</${AvisoInstalacao}>
    ${medindo && html`<div class="tool-progress" role="status" data-testid="dpc-progresso">
      <p>O Windows vai pedir permissão de administrador: a medição só começa depois que você aceitar.</p>
      <p class="dim small">Medindo por ${segundos} s (mais o aviso e a análise)… ${decorrido} s</p>
      <div class="tool-bar" aria-hidden="true"><span style=${{ width: Math.min(100, (decorrido / (segundos + 5)) * 100) + '%' }}></span></div>
    </div>`}
    ${erro && html`<${Banner} tone="erro" title="A medição não foi feita"><p data-testid="dpc-erro">${erro}</p></${Banner}>`}
    ${!rel && !erro && !medindo && !semCopia && html`<${Empty} icon="relogio">Deixe o PC como ele fica quando engasga (jogo, música, Discord) e meça.</${Empty}>`}
    ${rel && !medindo && html`<div data-testid="dpc">
      <div class=${'tool-verdict tone-' + nivel.tone}>
        <${Badge} tone=${nivel.tone}>${nivel.texto}</${Badge}>
        <p data-testid="dpc-frase">${rel.frase}</p>
      </div>
      <p class="dim small">${rel.segundos} s medidos · ${number(rel.eventos)} eventos${rel.perdidos > 0 ? ` · ${number(rel.perdidos)} perdidos pelo Windows` : ''}</p>
      ${rel.drivers.length > 0 && html`<table class="rows tool-table">
        <thead><tr><th>Driver</th><th>Pior</th><th>Total</th><th>Eventos</th></tr></thead>
        <tbody>
          ${rel.drivers.slice(0, 12).map((d, i) => html`<tr key=${i} data-driver=${d.arquivo}>
            <td><div class="mono">${d.arquivo || '(sem nome)'}</div><div class="dim small">${d.o_que_e}</div></td>
            <td class=${d.max_us >= 2000 ? 'tone-bad' : d.max_us >= 1000 ? 'tone-warn' : ''}>${us(d.max_us)}</td>
            <td>${msTotal(d.total_ms)}</td>
            <td class="dim">${number(d.dpcs + d.isrs)}</td>
          </tr>`)}
        </tbody>
      </table>`}
    </div>`}
  </${Card}>`;
}
