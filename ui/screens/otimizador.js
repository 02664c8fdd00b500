// The optimizer: Turbo, profiles, the plan with its switches, the changes in force, the two
// fixes and the journal. Every answer of the core is the whole optimizer view, shown as it comes.
import { html, useState, useEffect, useRef, useMemo } from '../lib/preact.js';
import { invoke, on } from '../lib/api.js';
import { ActionButton, Badge, Banner, Card, ConfirmButton, Empty, Icon, Spinner, Switch, toast } from '../lib/ui.js';
import { GROUPS, STATUS, journalTime, mebibytes, percent, plural, stateText, unixDateTime, value } from '../lib/format.js';
import { FalhasAoDesfazer } from './falhas_desfazer.js';

const TURBO_TAGLINES = {
  competitivo: 'Para partidas em que cada quadro conta.',
  'jogo-live': 'Para jogar e transmitir ao mesmo tempo.',
  'dia-a-dia': 'Para o uso de todo dia, sem exageros.',
};

const FIX_TWEAKPACK = 'A-SEC-TWEAKPACK-REVERT';
const FIX_PARKING = 'A-PWR-PARK-RESTORE';
const QUARANTINE = 'A-TEMP-QUARANTINE';

// Runs optimizer commands; only the answer of the latest call replaces the view on screen.
function useOptimizer() {
  const [view, setView] = useState(null);
  const [failure, setFailure] = useState(null);
  const sent = useRef(0);
  const shown = useRef(0);
  const call = async (name, args = {}, okText) => {
    const n = ++sent.current;
    try {
      const v = await invoke(name, args);
      if (n > shown.current) {
        shown.current = n;
        setView(v);
        setFailure(null);
      }
      const text = typeof okText === 'function' ? okText(v) : okText;
      if (text) toast('ok', text);
      else if (okText && v.loadError) toast('erro', v.loadError);
      return v;
    } catch (e) {
      const text = String(e);
      if (name === 'opt_state' && !okText) setFailure(text);
      else toast('erro', text);
      return null;
    }
  };
  return { view, failure, call };
}

export function Otimizador({ anchor } = {}) {
  const { view, failure, call } = useOptimizer();
  useEffect(() => {
    call('opt_state');
    // The automatic mode switches profiles by itself: look again when it says so.
    return on('zantor:auto', () => call('opt_state'));
  }, []);
  // Another screen sent the user to one card (the diagnosis to the fixes): shown once loaded.
  const anchored = useRef(false);
  useEffect(() => {
    if (!view || !anchor || anchored.current) return;
    anchored.current = true;
    const el = document.getElementById(anchor);
    if (!el) return;
    el.scrollIntoView({ block: 'start' });
    el.classList.add('flash');
    setTimeout(() => el.classList.remove('flash'), 1600);
  }, [view, anchor]);

  if (!view) {
    if (failure) {
      return html`<${Banner} tone="erro" title="Não consegui abrir o otimizador"
        actions=${html`<${ActionButton} label="Tentar de novo" run=${() => call('opt_state')} />`}>
        <p>${failure}</p></${Banner}>`;
    }
    return html`<div class="loading"><${Spinner} /> Carregando o otimizador…</div>`;
  }
  const names = profileNames(view);
  return html`<div class="screen-grid">
    <${StatusStrip} view=${view} />
    <${Turbo} view=${view} call=${call} names=${names} />
    <${Notices} view=${view} />
    <${FalhasAoDesfazer} view=${view} call=${call} />
    <div class="two-cols">
      <${Profiles} view=${view} call=${call} />
      <${Pending} view=${view} call=${call} />
    </div>
    <${Plan} view=${view} call=${call} names=${names} />
    <${Fixes} view=${view} call=${call} />
    <${Cleanup} />
    <${Journal} view=${view} />
  </div>`;
}

function profileNames(view) {
  const m = new Map();
  for (const b of view.builtins || []) m.set(b.id, b.name);
  for (const p of view.profiles || []) m.set(p.id, p.name);
  return (id) => m.get(id) || id;
}

function StatusStrip({ view }) {
  return html`<div class="status-strip" aria-label="Estado do otimizador">
    <div class="stat">
      <span class="stat-label">Perfil ativo</span>
      <span class="stat-value" data-testid="perfil-ativo">${view.activeProfile || 'nenhum'}</span>
    </div>
    <div class="stat">
      <span class="stat-label">Vigia de processos</span>
      <span class="stat-value" title=${view.watcher}>${view.watcher || '—'}</span>
    </div>
    <div class="stat">
      <span class="stat-label">Memória livre</span>
      <span class="stat-value">${percent(view.physAvailPct)}
        ${view.memoryPressure && html` <${Badge} tone="warn">pressão de memória</${Badge}>`}</span>
    </div>
    <div class="stat">
      <span class="stat-label">Permissão</span>
      <span class="stat-value">${view.elevated ? 'Administrador' : 'Usuário comum'}</span>
    </div>
    <div class="stat">
      <span class="stat-label">Alterações em vigor</span>
      <span class="stat-value">${(view.pending || []).length}</span>
    </div>
  </div>`;
}

function Turbo({ view, call, names }) {
  const active = view.activeProfile;
  const modes = view.builtins || [];
  const turboOn = modes.some((m) => m.id === active);
  return html`<${Card} title="Turbo" className="turbo"
    subtitle="Um clique carrega o modo e o ativa; o perfil que estava ativo é desligado antes."
    actions=${active && html`<${ActionButton} label="Desligar" busyLabel="Desligando…" icon="stop" tone="secondary"
      run=${() => call('opt_deactivate', {}, `Perfil ${names(active)} desligado.`)} />`}>
    <div class="turbo-modes" role="group" aria-label="Modos do Turbo">
      ${modes.map((m) => {
        const on = m.id === active;
        return html`<div key=${m.id} class=${'turbo-mode' + (on ? ' on' : '')}>
          <div class="turbo-mode-head">
            <span class="turbo-name">${m.name}</span>
            ${on && html`<${Badge} tone="accent">Ligado</${Badge}>`}
          </div>
          <p class="turbo-tag">${TURBO_TAGLINES[m.id] || ''}</p>
          <${ActionButton} label=${on ? 'Ligado' : 'Ligar ' + m.name} busyLabel="Ligando…" icon="play"
            tone=${on ? 'ghost' : 'primary'} disabled=${on}
            run=${() => call('turbo_on', { mode: m.id }, (v) =>
              v.activeProfile === m.id ? `Turbo ${m.name} ligado.` : `O Turbo ${m.name} não ficou ativo.`)} />
        </div>`;
      })}
    </div>
    <p class="turbo-state">${turboOn ? `Turbo ligado no modo ${names(active)}.`
      : active ? `Perfil ativo: ${names(active)} (fora do Turbo).` : 'Turbo desligado: nenhum perfil ativo.'}</p>
  </${Card}>`;
}

function Notices({ view }) {
  const c = view.conflict;
  const warnings = view.warnings || [];
  const anti = view.antiCheatRunning || [];
  return html`
    ${c && html`<${Banner} tone=${c.severity === 'warning' ? 'warn' : 'info'} title="Possível conflito com outro otimizador">
      <p>${c.detail}</p>
      ${c.processes.length > 0 && html`<ul class="plain-list">
        ${c.processes.map((p, i) => html`<li key=${i}><strong>${p.image}</strong> — ${p.vendor}
          ${' '}<${Badge} tone=${p.signed ? 'ok' : 'warn'}>${p.signed ? 'assinado' : 'sem assinatura'}</${Badge}>
          ${p.path && html`<span class="mono dim"> ${p.path}</span>`}</li>`)}
      </ul>`}
      ${c.planChange && html`<p>Plano de energia trocado para <span class="mono">${c.planChange.guid}</span>
        em ${unixDateTime(c.planChange.atUnix)}.</p>`}
    </${Banner}>`}
    ${warnings.length > 0 && html`<${Banner} tone="warn" title=${warnings.length === 1 ? 'Aviso' : 'Avisos'}>
      <ul class="plain-list">${warnings.map((w, i) => html`<li key=${i}>${w}</li>`)}</ul>
    </${Banner}>`}
    ${anti.length > 0 && html`<${Banner} tone="info" title="Anti-cheat em execução">
      <p>${anti.join(', ')}</p></${Banner}>`}`;
}

function Profiles({ view, call }) {
  const [path, setPath] = useState('');
  const profiles = view.profiles || [];
  const loadFile = (e) => {
    if (e) e.preventDefault();
    return call('opt_load_file', { path }, (v) => (v.loadError ? null : 'Perfis carregados do arquivo.'));
  };
  return html`<${Card} title="Perfis" id="perfis"
    subtitle=${view.profilesSource ? `Carregados de: ${view.profilesSource}` : 'Nenhum documento de perfis carregado.'}>
    <div class="field-row" role="group" aria-label="Perfis embutidos">
      ${(view.builtins || []).map((b) => html`<${ActionButton} key=${b.id} small label=${b.name} busyLabel="Carregando…"
        title=${'Carregar o perfil embutido ' + b.name}
        run=${() => call('opt_load_builtin', { id: b.id }, (v) => (v.loadError ? null : `Perfil embutido ${b.name} carregado.`))} />`)}
    </div>
    <form class="file-form" onSubmit=${(e) => {
      e.preventDefault();
      // Enter in the field does what the button does (and shows the same progress).
      e.currentTarget.querySelector('button').click();
    }}>
      <label for="perfil-arquivo">Arquivo de perfis (.toml ou .json)</label>
      <div class="field-row">
        <input id="perfil-arquivo" class="input mono" type="text" spellcheck="false" autocomplete="off"
          placeholder="C:\\Users\\voce\\Documentos\\perfis.toml" value=${path}
          onInput=${(e) => setPath(e.currentTarget.value)} />
        <${ActionButton} label="Carregar arquivo" busyLabel="Carregando…" icon="arquivo" run=${loadFile} />
      </div>
    </form>
    ${view.loadError && html`<${Banner} tone="erro" title="Erro ao carregar perfis"><p>${view.loadError}</p></${Banner}>`}
    ${profiles.length === 0
      ? html`<${Empty}>Carregue um perfil embutido ou um arquivo para ver os perfis aqui.</${Empty}>`
      : html`<ul class="profile-list">
        ${profiles.map((p) => {
          const active = view.activeProfile === p.id;
          const viewed = view.viewedProfile === p.id;
          return html`<li key=${p.id} class=${'profile' + (active ? ' active' : '')} data-profile=${p.id}>
            <div class="profile-main">
              <div class="profile-title">
                <strong>${p.name}</strong> <span class="mono dim">${p.id}</span>
                ${active && html` <${Badge} tone="accent">ativo</${Badge}>`}
                ${viewed && !active && html` <${Badge}>em exibição</${Badge}>`}
              </div>
              ${p.description && html`<p class="profile-desc">${p.description}</p>`}
              <p class="profile-meta">${plural(p.rules, 'regra', 'regras')}
                ${p.chain.length > 1 && html` · herda de ${p.chain.slice(1).join(' → ')}`}</p>
            </div>
            <div class="profile-actions">
              <${ActionButton} small label="Simular" busyLabel="Simulando…"
                run=${() => call('opt_simulate', { profile: p.id }, `Simulação de ${p.name} pronta.`)} />
              ${active
                ? html`<${ActionButton} small label="Desligar" busyLabel="Desligando…"
                    run=${() => call('opt_deactivate', {}, `Perfil ${p.name} desligado.`)} />`
                : html`<${ActionButton} small tone="primary" label="Ativar" busyLabel="Ativando…"
                    run=${() => call('opt_activate', { profile: p.id }, (v) =>
                      v.activeProfile === p.id ? `Perfil ${p.name} ativado.` : null)} />`}
            </div>
          </li>`;
        })}
      </ul>`}
  </${Card}>`;
}

// What "Reverter tudo" did, from the changes in force before and after it.
function revertido(antes, v) {
  if ((v.falhasAoDesfazer || []).length) return 'Revertido, menos o que não pôde ser desfeito (veja acima).';
  const depois = (v.pending || []).length;
  if (antes === 0) return 'Nada a reverter: nenhuma alteração estava em vigor.';
  const feitas = Math.max(antes - depois, 0);
  const resto = depois ? `; ${depois} ${depois === 1 ? 'continua' : 'continuam'} em vigor` : '';
  if (feitas === 0) return `Nenhuma alteração foi revertida${resto}.`;
  return `${plural(feitas, 'alteração revertida', 'alterações revertidas')}${resto}.`;
}

function Pending({ view, call }) {
  const pending = view.pending || [];
  const titles = new Map((view.items || []).filter((i) => i.actionTitle).map((i) => [i.actionId, i.actionTitle]));
  const quarantined = pending.filter((s) => s.actionId === QUARANTINE).length;
  return html`<${Card} title="Alterações em vigor" id="pendentes"
    subtitle=${pending.length ? plural(pending.length, 'alteração registrada, com o que desfazê-la', 'alterações registradas, cada uma com o que desfazê-la')
      : 'Nenhuma alteração do Zantor está em vigor.'}
    actions=${html`<${ConfirmButton} label="Reverter tudo" icon="desfazer" busyLabel="Revertendo…"
      question="Desfazer todas as alterações? (As duas correções ficam.)"
      run=${() => call('opt_revert_all', {}, (v) => revertido(pending.length, v))} />`}>
    ${pending.length > 0 && html`<ul class="pending-list">
      ${pending.map((s) => html`<li key=${s.id}>
        <div><span title=${s.actionId}>${titles.get(s.actionId) || s.actionId}</span> <span class="dim">·</span> ${s.targetLabel}</div>
        <div class="pending-meta">
          <span>${s.profile ? `perfil ${s.profile}` : 'sem perfil'}</span>
          <span>${unixDateTime(s.capturedAtUnix)}</span>
          ${s.revertOnClose && html`<${Badge}>desfaz ao fechar</${Badge}>`}
          ${s.elevated && html`<${Badge} tone="warn">administrador</${Badge}>`}
        </div>
      </li>`)}
    </ul>`}
    <div class="quarantine">
      <div>
        <strong>Quarentena</strong>
        <p class="dim">${quarantined ? plural(quarantined, 'pasta de arquivos temporários guardada', 'pastas de arquivos temporários guardadas')
          : 'Nenhum arquivo temporário guardado.'} Apagar é definitivo.</p>
      </div>
      <${ConfirmButton} label="Apagar quarentena" icon="lixeira" busyLabel="Apagando…" disabled=${!quarantined}
        question="Apagar para sempre os arquivos em quarentena?"
        run=${() => call('opt_purge_quarantine', {}, 'Quarentena apagada.')} />
    </div>
  </${Card}>`;
}

function Fixes({ view, call }) {
  const [hybrid, setHybrid] = useState(false);
  const pending = view.pending || [];
  const tweakFixed = pending.some((s) => s.actionId === FIX_TWEAKPACK);
  const parkFixed = pending.some((s) => s.actionId === FIX_PARKING);
  const effects = view.tweakpackUndoEffects || [];
  return html`<${Card} title="Correções" id="correcoes" className="fixes"
    subtitle="Independentes de perfil: Reverter tudo não as desfaz, só o Desfazer de cada uma.">
    <div class="fix">
      <div class="fix-text">
        <strong>Memory Management</strong> ${tweakFixed && html`<${Badge} tone="ok">corrigido</${Badge}>`}
        <p class="dim">Volta ao padrão do Windows os valores que pacotes de tweaks mudaram. Pede administrador e vale
          depois de reiniciar.</p>
        ${effects.length > 0 && html`<div class="effects"><span>Desfazer traria de volta:</span>
          <ul class="plain-list">${effects.map((e, i) => html`<li key=${i}>${e}</li>`)}</ul></div>`}
      </div>
      <div class="fix-actions">
        <${ActionButton} small label="Corrigir" busyLabel="Corrigindo…"
          run=${() => call('opt_fix_tweakpack', {}, 'Correção de Memory Management aplicada.')} />
        <${ActionButton} small tone="ghost" label="Desfazer" busyLabel="Desfazendo…"
          run=${() => call('opt_undo_tweakpack', {}, 'Correção de Memory Management desfeita.')} />
      </div>
    </div>
    <div class="fix">
      <div class="fix-text">
        <strong>Estacionamento de núcleos</strong> ${parkFixed && html`<${Badge} tone="ok">corrigido</${Badge}>`}
        <p class="dim">Volta ao padrão do plano de energia quando outro programa mudou o estacionamento de núcleos.</p>
        <label class="check"><input type="checkbox" checked=${hybrid} onChange=${(e) => setHybrid(e.currentTarget.checked)} />
          Processador híbrido: confirmo a correção mesmo assim</label>
      </div>
      <div class="fix-actions">
        <${ActionButton} small label="Corrigir" busyLabel="Corrigindo…"
          run=${() => call('opt_fix_parking', { confirmHybrid: hybrid }, 'Estacionamento de núcleos de volta ao padrão.')} />
        <${ActionButton} small tone="ghost" label="Desfazer" busyLabel="Desfazendo…"
          run=${() => call('opt_undo_parking', {}, 'Correção do estacionamento de núcleos desfeita.')} />
      </div>
    </div>
  </${Card}>`;
}

// The one-click clean-up: deletes for good what the temporary folder has kept for a day and empties
// the DNS cache. Not an optimizer change: nothing to undo, so it asks first.
function Cleanup() {
  const [result, setResult] = useState(null);
  const [failure, setFailure] = useState(null);
  const run = async () => {
    setFailure(null);
    try {
      const r = await invoke('limpeza_rodar');
      setResult(r);
      toast('ok', `Limpeza concluída: ${plural(r.tempArquivos, 'item apagado', 'itens apagados')}.`);
    } catch (e) {
      setFailure(String(e));
      toast('erro', String(e));
    }
  };
  return html`<${Card} title="Limpeza" id="limpeza" className="cleanup"
    subtitle="Apaga de vez os arquivos e pastas temporários sem uso há mais de 24 horas e limpa o cache de DNS.">
    <p class="dim small">Não pode ser desfeito. Atalhos, a pasta do Zantor e dados de navegadores ficam intocados.</p>
    <div class="cleanup-run">
      <${ConfirmButton} label="Limpar arquivos temporários" icon="lixeira" busyLabel="Limpando…"
        question="Apagar para sempre os temporários com mais de 24 horas?" run=${run} />
    </div>
    ${result && html`<div class="cleanup-result" role="status" data-testid="limpeza-resultado">
      <div class="stat"><span class="stat-label">Itens apagados</span>
        <span class="stat-value">${result.tempArquivos}</span></div>
      <div class="stat"><span class="stat-label">Espaço liberado</span>
        <span class="stat-value">${result.tempMb === 0 && result.tempArquivos > 0 ? 'menos de 1 MB'
          : mebibytes(result.tempMb * 1048576)}</span></div>
      <div class="stat"><span class="stat-label">Cache de DNS</span>
        <span class="stat-value">${result.dnsOk ? 'limpo' : 'não foi limpo'}</span></div>
    </div>`}
    ${failure && html`<${Banner} tone="erro" title="A limpeza falhou"><p>${failure}</p></${Banner}>`}
  </${Card}>`;
}

function Plan({ view, call, names }) {
  const items = view.items || [];
  const [busyKey, setBusyKey] = useState(null);
  const groups = useMemo(() => {
    const m = new Map();
    for (const it of items) {
      if (!m.has(it.group)) m.set(it.group, []);
      m.get(it.group).push(it);
    }
    return [...m.entries()];
  }, [items]);
  const count = (st) => items.filter((i) => i.status === st).length;
  const wouldChange = items.filter((i) => i.wouldChange === true).length;
  const toggle = async (it, on) => {
    setBusyKey(it.key);
    try {
      await call('opt_toggle', { key: it.key, on }, on ? `${it.label}: ligado.` : `${it.label}: desligado.`);
    } finally {
      setBusyKey(null);
    }
  };
  const viewed = view.viewedProfile;
  const inForce = viewed && viewed === view.activeProfile && !view.viewedIsDryRun;
  return html`<${Card} id="plano" className="plan"
    title=${viewed ? `Plano: ${names(viewed)}` : 'Plano'}
    subtitle=${viewed ? (view.viewedIsDryRun ? 'Simulação: mostra o que o perfil mudaria, sem mudar nada.'
      : 'O que o perfil mudou e mantém.') : 'Simule ou ative um perfil para ver o que ele muda.'}
    actions=${viewed && html`<${Badge} tone=${inForce ? 'accent' : 'muted'}>${view.viewedIsDryRun ? 'Simulação' : 'Em vigor'}</${Badge}>`}>
    ${items.length === 0
      ? html`<${Empty}>Nenhum item de plano em exibição.</${Empty}>`
      : html`
        <div class="plan-summary">
          <span><strong>${items.length}</strong>${items.length === 1 ? ' item' : ' itens'}</span>
          <span><strong>${count('enabled')}</strong> em vigor</span>
          <span><strong>${count('disabled')}</strong>${count('disabled') === 1 ? ' desligado' : ' desligados'}</span>
          <span><strong>${count('skipped')}</strong>${count('skipped') === 1 ? ' ignorado' : ' ignorados'}</span>
          <span><strong>${wouldChange}</strong>${wouldChange === 1 ? ' mudaria algo' : ' mudariam algo'}</span>
        </div>
        ${groups.map(([group, list]) => html`<div key=${group} class="plan-group">
          <h3>${GROUPS[group] || group} <span class="dim">${list.length}</span></h3>
          <table class="plan-table">
            <thead><tr><th class="col-switch"><span class="sr-only">Ligado</span></th><th>Item</th>
              <th class="col-state">Estado</th><th class="col-values">Valores</th></tr></thead>
            <tbody>
            ${list.map((it) => {
              const st = STATUS[it.status] || { text: it.status, tone: 'muted' };
              return html`<tr key=${it.key} data-key=${it.key} class=${'item item-' + it.status}>
                <td class="col-switch"><${Switch} checked=${it.status === 'enabled'} busy=${busyKey === it.key}
                  disabled=${it.status === 'skipped' || (busyKey && busyKey !== it.key)}
                  label=${(it.status === 'enabled' ? 'Desligar ' : 'Ligar ') + it.label}
                  onChange=${(on) => toggle(it, on)} /></td>
                <td>
                  <div class="item-label">${it.label}</div>
                  <div class="item-sub">${it.actionTitle || it.actionId} · ${it.targetLabel}</div>
                  ${it.note && html`<div class=${'item-note' + (it.status === 'skipped' ? ' warn' : '')}>${it.note}</div>`}
                </td>
                <td class="col-state">
                  <${Badge} tone=${st.tone}>${st.text}</${Badge}>
                  ${it.requiresAdmin && html`<${Badge} tone="warn" title="Precisa de administrador">admin</${Badge}>`}
                  ${it.revertOnClose && html`<${Badge} title="Desfeito quando o perfil fecha">desfaz ao fechar</${Badge}>`}
                </td>
                <td class="col-values">${(it.current != null || it.desired != null) && html`
                  <div class="kv"><span class="k">agora</span><span class="mono" title=${value(it.current)}>
                    ${stateText(it.actionId, it.current)}</span></div>
                  <div class="kv"><span class="k">alvo</span><span class=${'mono' + (it.wouldChange ? ' change' : '')}
                    title=${(it.wouldChange ? 'aplicar mudaria isto: ' : '') + value(it.desired)}>
                    ${stateText(it.actionId, it.desired)}</span></div>`}
                  ${it.wouldChange === false && html`<div class="dim small">já está no alvo</div>`}
                  ${it.before !== null && it.before !== undefined && html`<div class="kv"><span class="k">antes</span>
                    <span class="mono dim" title=${value(it.before)}>${stateText(it.actionId, it.before)}</span></div>`}
                </td>
              </tr>`;
            })}
            </tbody>
          </table>
        </div>`)}`}
  </${Card}>`;
}

function Journal({ view }) {
  const [onlyFailures, setOnlyFailures] = useState(false);
  const log = view.log || [];
  const shown = onlyFailures ? log.filter((e) => !e.ok) : log;
  return html`<${Card} title="Diário" id="diario"
    subtitle=${`${log.length === 0 ? 'Nenhuma entrada ainda' : log.length === 1 ? 'A entrada mais recente'
      : `As ${log.length} entradas mais recentes`}; o diário completo fica em ${view.logDir}.`}
    actions=${html`<div class="segmented" role="group" aria-label="Filtro do diário">
      <button type="button" class=${!onlyFailures ? 'sel' : ''} aria-pressed=${!onlyFailures} onClick=${() => setOnlyFailures(false)}>Tudo</button>
      <button type="button" class=${onlyFailures ? 'sel' : ''} aria-pressed=${onlyFailures} onClick=${() => setOnlyFailures(true)}>Só falhas</button>
    </div>`}>
    ${shown.length === 0
      ? html`<${Empty}>${onlyFailures ? 'Nenhuma falha registrada.' : 'O diário está vazio.'}</${Empty}>`
      : html`<div class="journal" tabindex="0" aria-label="Entradas do diário">
        <table class="journal-table">
          <tbody>
          ${shown.map((e, i) => html`<tr key=${i} class=${e.ok ? '' : 'fail'}>
            <td class="j-time mono">${journalTime(e.ts)}</td>
            <td class="j-ok">${e.ok ? html`<${Icon} name="ok" size=${14} />` : html`<${Icon} name="erro" size=${14} />`}</td>
            <td class="j-event"><span class="mono">${e.event}</span>${e.dryRun && html` <${Badge}>simulação</${Badge}>`}</td>
            <td class="j-msg">
              <div>${e.message}</div>
              ${(e.profile || e.action || e.target) && html`<div class="dim small">
                ${[e.profile, e.action, e.target].filter(Boolean).join(' · ')}</div>`}
              ${(e.before !== undefined || e.after !== undefined) && html`<div class="dim small mono">
                ${value(e.before)} → ${value(e.after)}</div>`}
            </td>
          </tr>`)}
          </tbody>
        </table>
      </div>`}
    <p class="files dim small">Registro de alterações: <span class="mono">${view.snapshotsPath}</span></p>
  </${Card}>`;
}
