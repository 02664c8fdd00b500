// The PC diagnosis: the set-up report's seven sections, its findings with what to do about them,
// silencing, a new scan, the text to paste elsewhere and the export. Every text from the machine
// (models, names, values) is shown as text.
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { invoke, on, saveDialog } from '../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty, Icon, Spinner, toast } from '../lib/ui.js';
import { isoDateTime, number, plural, unixDateTime } from '../lib/format.js';

// Severities, by rank.
const SEV = {
  ok: { text: 'OK', tone: 'ok', icon: 'ok' },
  unknown: { text: 'Sem leitura', tone: 'muted', icon: 'info' },
  info: { text: 'Info', tone: 'info', icon: 'info' },
  warning: { text: 'Aviso', tone: 'warn', icon: 'alerta' },
  critical: { text: 'Crítico', tone: 'bad', icon: 'alerta' },
};
const RANK = { ok: 0, unknown: 1, info: 2, warning: 3, critical: 4 };
const sev = (s) => SEV[s] || SEV.ok;

const OVERALL = {
  ok: 'Tudo em ordem',
  unknown: 'Algumas leituras não foram possíveis',
  info: 'Nada grave, só pontos de atenção',
  warning: 'Há ajustes que valem a pena',
  critical: 'Há problemas sérios para resolver',
};

// What a recommended action is: one the optimizer does (a link there) or one the user does.
const ACTIONS = {
  'A-SEC-TWEAKPACK-REVERT': { text: 'Corrigir Memory Management', area: 'otimizador', anchor: 'correcoes' },
  'A-PWR-PARK-RESTORE': { text: 'Restaurar o estacionamento de núcleos', area: 'otimizador', anchor: 'correcoes' },
  'A-M-02': { text: 'Atualize a BIOS pelo site do fabricante da placa-mãe' },
  'A-M-15': { text: 'Revise FeatureSettingsOverride à mão (o Zantor não altera estes valores)' },
};

// Findings whose fix is a tool of the page, though no action of the optimizer names it.
const RULE_LINKS = {
  'R-DISPLAY-BELOW-MAX': { text: 'Subir a taxa de atualização', area: 'ferramentas', anchor: 'monitor-hz' },
};

// Findings the user may silence, and for how long.
const SILENCEABLE = new Set(['R-SEC-TWEAKPACK']);
const SILENCE_DAYS = [1, 7, 15, 30];

export function Diagnostico({ go }) {
  const [report, setReport] = useState(undefined); // undefined: loading; null: the scan has not ended
  const [failure, setFailure] = useState(null);
  const [scanning, setScanning] = useState(false);
  // Where each reading came from (the scanner's own tags) stays one click deeper.
  const [sources, setSources] = useState(false);
  const sent = useRef(0);
  const shown = useRef(0);

  // Only the latest answer replaces the report on screen.
  const show = (n, r) => {
    if (n > shown.current) {
      shown.current = n;
      setReport(r);
      setFailure(null);
    }
  };
  const load = async () => {
    const n = ++sent.current;
    try {
      show(n, await invoke('get_setup'));
    } catch (e) {
      setFailure(String(e));
    }
  };
  const run = async (name, args, okText) => {
    const n = ++sent.current;
    try {
      const r = await invoke(name, args);
      show(n, r);
      if (okText) toast('ok', okText);
      return r;
    } catch (e) {
      toast('erro', String(e));
      return null;
    }
  };
  const rescan = async () => {
    setScanning(true);
    try {
      await run('rescan_setup', {}, 'Diagnóstico atualizado.');
    } finally {
      setScanning(false);
    }
  };

  useEffect(() => {
    load();
    // The start-up scan tells the page when its report is stored.
    return on('setup:ready', load);
  }, []);

  if (report === undefined) {
    if (failure) {
      return html`<${Banner} tone="erro" title="Não consegui ler o diagnóstico"
        actions=${html`<${ActionButton} label="Tentar de novo" run=${load} />`}><p>${failure}</p></${Banner}>`;
    }
    return html`<div class="loading"><${Spinner} /> Carregando o diagnóstico…</div>`;
  }
  if (report === null) {
    return html`<${Card} className="scan-wait">
      <div class="scan-wait-body" role="status">
        <${Spinner} />
        <div>
          <p class="soon-lead">O Zantor está examinando o seu PC…</p>
          <p class="dim">Processador, memória, placa de vídeo, discos, monitores e Windows. O resultado aparece aqui
            sozinho assim que a varredura terminar.</p>
        </div>
      </div>
    </${Card}>`;
  }
  return html`<div class="screen-grid diag">
    <${Summary} report=${report} scanning=${scanning} rescan=${rescan} />
    ${scanning && html`<div class="scan-progress" role="status" aria-live="polite">
      <div class="bar"><span></span></div>
      <span>Examinando o PC de novo: leituras de firmware, discos e monitores podem levar alguns segundos…</span>
    </div>`}
    <${Findings} report=${report} run=${run} go=${go} />
    <div class="sources-toggle">
      <button type="button" class="btn btn-ghost btn-small" aria-pressed=${sources ? 'true' : 'false'}
        onClick=${() => setSources(!sources)}>${sources ? 'Ocultar a origem das leituras' : 'Mostrar a origem das leituras'}</button>
    </div>
    <div class=${'sections' + (sources ? ' with-sources' : '')} aria-label="Seções do diagnóstico">
      ${report.sections.map((s) => html`<${Section} key=${s.id} section=${s} />`)}
    </div>
    <${ScanDetails} report=${report} />
    <${Export} />
  </div>`;
}

const seconds = (ms) => (!Number.isFinite(ms) ? '—' : ms < 100 ? 'menos de 0,1 s' : number(ms / 1000, 1) + ' s');

function counts(findings) {
  const c = { critical: 0, warning: 0, info: 0 };
  for (const f of findings) if (f.severity in c) c[f.severity]++;
  return c;
}

function Summary({ report, scanning, rescan }) {
  const [manual, setManual] = useState(null);
  const overall = sev(report.overall);
  const c = counts(report.findings);
  const copy = async () => {
    let text;
    try {
      text = await invoke('diagnostico_texto');
    } catch (e) {
      toast('erro', String(e));
      return;
    }
    try {
      await navigator.clipboard.writeText(text);
      toast('ok', 'Diagnóstico copiado: é só colar onde quiser.');
    } catch (e) {
      setManual(text);
    }
  };
  return html`<section class=${'card diag-summary tone-' + overall.tone} aria-label="Resumo do diagnóstico">
    <div class="summary-main">
      <div class="summary-icon"><${Icon} name=${overall.icon} size=${28} /></div>
      <div class="summary-text">
        <h2 data-testid="diag-overall">${OVERALL[report.overall] || OVERALL.ok}</h2>
        <p class="dim">Varredura de ${isoDateTime(report.collectedAt)} · levou ${seconds(report.elapsedMs)}</p>
        <div class="summary-counts" data-testid="diag-contagem">
          <span class=${'count count-bad' + (c.critical ? '' : ' zero')}><strong>${c.critical}</strong> ${c.critical === 1 ? 'crítico' : 'críticos'}</span>
          <span class=${'count count-warn' + (c.warning ? '' : ' zero')}><strong>${c.warning}</strong> ${c.warning === 1 ? 'aviso' : 'avisos'}</span>
          <span class=${'count count-info' + (c.info ? '' : ' zero')}><strong>${c.info}</strong> ${c.info === 1 ? 'informativo' : 'informativos'}</span>
        </div>
      </div>
    </div>
    <div class="summary-actions">
      <${ActionButton} label="Escanear de novo" busyLabel="Escaneando…" icon="atualizar" tone="primary"
        disabled=${scanning} run=${rescan} />
      <${ActionButton} label="Copiar diagnóstico" busyLabel="Copiando…" icon="arquivo" run=${copy} />
    </div>
    ${manual !== null && html`<div class="manual-copy">
      <${Banner} tone="info" title="Copie o diagnóstico"
        actions=${html`<button type="button" class="btn btn-ghost btn-small" onClick=${() => setManual(null)}>Fechar</button>`}>
        <p>Não consegui copiar sozinho. Selecione o texto abaixo e copie com Ctrl+C.</p>
      </${Banner}>
      <textarea class="input mono manual-text" readonly aria-label="Texto do diagnóstico"
        ref=${(el) => el && el.select()} value=${manual}></textarea>
    </div>`}
  </section>`;
}

function Findings({ report, run, go }) {
  const list = report.findings.map((f, i) => ({ f, i }))
    .sort((a, b) => (RANK[b.f.severity] ?? 0) - (RANK[a.f.severity] ?? 0) || a.i - b.i);
  return html`<${Card} title="O que encontramos" id="achados"
    subtitle=${list.length ? plural(list.length, 'ponto para olhar, do mais sério ao mais leve', 'pontos para olhar, do mais sério ao mais leve')
      : 'Nenhum problema encontrado nesta varredura.'}>
    ${list.length === 0
      ? html`<${Empty} icon="ok">Seu PC passou em todas as verificações do diagnóstico.</${Empty}>`
      : html`<ul class="finding-list">
        ${list.map(({ f, i }) => html`<${FindingRow} key=${f.ruleId + i} f=${f} run=${run} go=${go} />`)}
      </ul>`}
  </${Card}>`;
}

function FindingRow({ f, run, go }) {
  const s = sev(f.severity);
  const silenced = f.silencedUntilUnix !== undefined && f.silencedUntilUnix !== null;
  const link = RULE_LINKS[f.ruleId];
  const linked = (a) => html`<button key=${a.text} type="button" class="btn btn-small btn-link-action"
    onClick=${() => go(a.area, a.anchor)}>${a.text} <span aria-hidden="true">→</span></button>`;
  return html`<li class=${'finding sev-' + s.tone + (silenced ? ' silenced' : '')} data-rule=${f.ruleId}>
    <div class="finding-icon"><${Icon} name=${s.icon} size=${18} /></div>
    <div class="finding-body">
      <div class="finding-head">
        <strong class="finding-title">${f.title}</strong>
        <${Badge} tone=${s.tone}>${s.text}</${Badge}>
        ${silenced && html`<${Badge} tone="muted" title="O alerta volta sozinho nesta data">
          silenciado até ${unixDateTime(f.silencedUntilUnix)}</${Badge}>`}
      </div>
      <p class="finding-detail">${f.detail}</p>
      ${(f.recommended.length > 0 || link) && html`<div class="finding-actions">
        <span class="dim small">O que fazer:</span>
        ${link && linked(link)}
        ${f.recommended.map((id) => {
          const a = ACTIONS[id];
          if (a && a.area) return linked(a);
          return html`<span key=${id} class="manual-action">${a ? a.text : id}</span>`;
        })}
      </div>`}
      ${SILENCEABLE.has(f.ruleId) && html`<${Silence} f=${f} silenced=${silenced} run=${run} />`}
      <details class="finding-tech">
        <summary class="dim small">Detalhes técnicos</summary>
        <p class="mono dim small">regra ${f.ruleId}${f.recommended.length ? ` · ações ${f.recommended.join(', ')}` : ''}</p>
      </details>
    </div>
  </li>`;
}

function Silence({ f, silenced, run }) {
  const [days, setDays] = useState(7);
  const id = 'silenciar-' + f.ruleId;
  if (silenced) {
    return html`<div class="silence">
      <${ActionButton} small tone="ghost" label="Voltar a alertar" busyLabel="Reativando…" icon="desfazer"
        run=${() => run('silence_finding', { ruleId: f.ruleId, days: 0 }, 'Alerta reativado.')} />
    </div>`;
  }
  return html`<div class="silence" role="group" aria-label=${'Silenciar ' + f.title}>
    <label for=${id} class="dim small">Silenciar por</label>
    <select id=${id} class="input select" value=${days} onChange=${(e) => setDays(Number(e.currentTarget.value))}>
      ${SILENCE_DAYS.map((d) => html`<option key=${d} value=${d}>${plural(d, 'dia', 'dias')}</option>`)}
    </select>
    <${ActionButton} small label="Silenciar" busyLabel="Silenciando…" icon="relogio"
      run=${() => run('silence_finding', { ruleId: f.ruleId, days },
        `Alerta silenciado por ${plural(days, 'dia', 'dias')}.`)} />
    <span class="dim small">no máximo 30 dias; depois ele volta sozinho</span>
  </div>`;
}

function Section({ section }) {
  const s = sev(section.status);
  return html`<section class="card diag-section" aria-label=${section.title} data-section=${section.id}>
    <header class="card-head">
      <h2>${section.title}</h2>
      <${Badge} tone=${s.tone}>${s.text}</${Badge}>
    </header>
    ${section.items.length === 0
      ? html`<${Empty}>Nenhuma leitura nesta seção.</${Empty}>`
      : html`<table class="rows">
        <tbody>
          ${section.items.map((it, i) => {
            const r = sev(it.status);
            return html`<tr key=${i} class=${'row sev-' + r.tone}>
              <td class="row-dot"><span class="sev-dot" title=${r.text} aria-label=${r.text}></span></td>
              <th scope="row" class="row-label">${it.label}</th>
              <td class="row-value">
                <div>${it.value}${it.source && html` <span class="source mono" title="Origem da leitura">${it.source}</span>`}</div>
                ${it.note && html`<div class="row-note">${it.note}</div>`}
              </td>
            </tr>`;
          })}
        </tbody>
      </table>`}
  </section>`;
}

function ScanDetails({ report }) {
  const notes = report.notes || [];
  const fallbacks = report.fallbacks || [];
  if (notes.length === 0 && fallbacks.length === 0) return null;
  return html`<${Card} title="Detalhes da varredura" subtitle="Leituras que precisaram de outro caminho ou não foram possíveis.">
    ${fallbacks.length > 0 && html`<ul class="plain-list">
      ${fallbacks.map((fb, i) => html`<li key=${'f' + i}><span class="mono">${fb.detectionId}</span>${': lido de '}
        <span class="mono">${fb.source}</span>${' — '}${fb.reason}</li>`)}
    </ul>`}
    ${notes.length > 0 && html`<ul class="plain-list">${notes.map((n, i) => html`<li key=${'n' + i}>${n}</li>`)}</ul>`}
  </${Card}>`;
}

function Export() {
  const [phase, setPhase] = useState(null); // null, 'dialogo' or 'gravando'
  const [done, setDone] = useState(null);
  const exportNow = async () => {
    setDone(null);
    setPhase('dialogo');
    try {
      const chosen = await saveDialog({ titulo: 'Exportar diagnóstico', nome: 'zantor-diagnostico.json',
        tipo: 'Documento JSON', extensao: 'json' });
      if (chosen === null) {
        toast('info', 'Exportação cancelada: nada foi salvo.');
        return;
      }
      setPhase('gravando');
      const written = await invoke('export_report', { path: chosen });
      setDone(written);
      toast('ok', 'Exportação salva.');
    } catch (e) {
      toast('erro', String(e));
    } finally {
      setPhase(null);
    }
  };
  return html`<${Card} title="Exportar" id="exportar"
    subtitle="Um arquivo JSON com este diagnóstico, o estado do otimizador e uma medição de 5 segundos do próprio Zantor: bom para pedir ajuda ou guardar."
    actions=${html`<${ActionButton} label="Exportar…" icon="arquivo" tone="secondary"
      busyLabel=${phase === 'gravando' ? 'Exportando…' : 'Escolhendo onde salvar…'} run=${exportNow} />`}>
    ${phase === 'gravando' && html`<div class="scan-progress" role="status" aria-live="polite">
      <div class="bar"><span></span></div>
      <span>Medindo o próprio Zantor por 5 segundos e reunindo o relatório… leva uns 8 segundos.</span>
    </div>`}
    ${done && html`<p class="export-done" role="status"><${Icon} name="ok" size=${16} /> Salvo em
      <span class="mono">${done}</span></p>`}
    ${!phase && !done && html`<p class="dim small">Você escolhe onde salvar na janela que se abre.</p>`}
  </${Card}>`;
}
