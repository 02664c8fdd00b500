// The optimizer, for a gamer first: the Turbo and what it changed right now, in words, grouped by
// program, each change with its undo; the fixes, the clean-up and the profiles; the plan's full
// table and the journal one click deeper. Every answer of the core is the whole optimizer view,
// shown as it comes. Big plans stay quick: a group's rows are built only when it is opened.
import { html, useState, useEffect, useLayoutEffect, useRef, useMemo } from '../lib/preact.js';
import { invoke, latest, on, takeEarly } from '../lib/api.js';
import { ActionButton, Badge, Banner, Card, ConfirmButton, Empty, Icon, Spinner, Switch, controlBefore, toast } from '../lib/ui.js';
import {
  ACTION_WHAT, GROUPS, STATUS, actionTitle, eventText, journalTime, mebibytes, percent, plural, programOf,
  stateText, undoneWord, unixDateTime, watcherText,
} from '../lib/format.js';
import { FalhasAoDesfazer } from './falhas_desfazer.js';
import { AvisoInstalacao, useInstalacao } from './instalacao.js';

const TURBO_TAGLINES = {
  competitivo: 'Para partidas em que cada quadro conta.',
  'jogo-live': 'Para jogar e transmitir ao mesmo tempo.',
  'dia-a-dia': 'Para o uso de todo dia, sem exageros.',
};

const FIX_TWEAKPACK = 'A-SEC-TWEAKPACK-REVERT';
const FIX_PARKING = 'A-PWR-PARK-RESTORE';
const QUARANTINE = 'A-TEMP-QUARANTINE';
// Rows a group shows at a time; more come on request.
const PAGE = 60;

// Runs optimizer commands; only the answer of the latest call replaces the view on screen.
function useOptimizer() {
  const [view, setView] = useState(null);
  const [failure, setFailure] = useState(null);
  const sent = useRef(0);
  const shown = useRef(0);
  const call = async (name, args = {}, okText) => {
    const n = ++sent.current;
    try {
      const v = await (name === 'opt_state' && n === 1 ? takeEarly(name) : invoke(name, args));
      if (n > shown.current) {
        shown.current = n;
        setView(v);
        setFailure(null);
      }
      const said = typeof okText === 'function' ? okText(v) : okText;
      if (said && typeof said === 'object') toast(said.kind, said.text);
      else if (said) toast('ok', said);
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

// The automatic mode switched the Turbo by itself when its status says something the view does not.
function autoChanged(before, now, view) {
  if (before) return before.turboOn !== now.turboOn || before.mode !== now.mode || before.game !== now.game;
  // The first status after the page opened: only when it disagrees with the view already shown.
  if (!view) return false;
  return now.turboOn ? view.activeProfile !== now.mode : false;
}

// While "Sair" closes the program (it may wait on the Turbo's own undo and its prompt): what it
// waits for, as the program says it ({espera}), or null while it is not closing.
function useFechando() {
  const [fechando, setFechando] = useState(latest('zantor:fechando') ?? null);
  useEffect(() => {
    const off = on('zantor:fechando', (d) => setFechando(d && typeof d === 'object' ? d : {}));
    if (latest('zantor:fechando') !== undefined) setFechando(latest('zantor:fechando') || {});
    return off;
  }, []);
  return fechando;
}

function Fechando({ fechando }) {
  const espera = typeof fechando.espera === 'string' && fechando.espera ? fechando.espera : null;
  return html`<div class="loading fechando" role="status" data-testid="otimizador-fechando">
    <${Spinner} />
    <div>
      <strong>O Zantor está fechando.</strong>
      <p>${espera ? espera + '.' : 'Desligando o Turbo e desfazendo os ajustes…'}</p>
      ${espera && html`<p class="dim">Para fechar sem esperar, escolha "Sair sem esperar" no ícone do Zantor perto do
        relógio do Windows.</p>`}
    </div>
  </div>`;
}

export function Otimizador({ anchor } = {}) {
  const { view, failure, call } = useOptimizer();
  const fechando = useFechando();
  const shownView = useRef(null);
  shownView.current = view;
  useEffect(() => {
    call('opt_state');
    // The automatic mode switches profiles by itself: look again when it says so.
    let last = latest('zantor:auto');
    return on('zantor:auto', (st) => {
      const before = last;
      last = st;
      if (autoChanged(before, st, shownView.current)) call('opt_state');
    });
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

  const names = useMemo(() => profileNames(view), [view]);
  const changes = useMemo(() => (view ? changeGroups(view) : []), [view]);
  if (!view) {
    if (failure) {
      return html`<${Banner} tone="erro" title="Não consegui abrir o otimizador"
        actions=${html`<${ActionButton} label="Tentar de novo" run=${() => call('opt_state')} />`}>
        <p>${failure}</p></${Banner}>`;
    }
    if (fechando) return html`<${Fechando} fechando=${fechando} />`;
    return html`<div class="loading"><${Spinner} /> Carregando o otimizador…</div>`;
  }
  return html`<div class="screen-grid">
    <${Turbo} view=${view} call=${call} names=${names} changes=${changes} />
    <${Notices} view=${view} />
    <${FalhasAoDesfazer} view=${view} call=${call} />
    <${Changes} view=${view} call=${call} names=${names} groups=${changes} />
    <div class="two-cols">
      <${Fixes} view=${view} call=${call} />
      <${Cleanup} />
    </div>
    <${Profiles} view=${view} call=${call} />
    <${Plan} view=${view} call=${call} names=${names} />
    <${Journal} view=${view} names=${names} />
  </div>`;
}

function profileNames(view) {
  const m = new Map();
  for (const b of (view && view.builtins) || []) m.set(b.id, b.name);
  for (const p of (view && view.profiles) || []) m.set(p.id, p.name);
  return (id) => m.get(id) || id;
}

// ---- The changes in force, grouped by program ----

// One group per program (its processes together) and one for Windows' own settings; in each,
// one line per kind of change. An entry pairs a recorded change with the plan item it came from
// (only while the plan on screen is the active profile's), which gives its values and its undo.
function changeGroups(view) {
  const inForce = view.viewedProfile && view.viewedProfile === view.activeProfile && !view.viewedIsDryRun;
  const items = new Map();
  if (inForce) for (const it of view.items || []) items.set(it.actionId + '|' + it.targetLabel, it);
  const groups = new Map();
  for (const snap of view.pending || []) {
    const prog = programOf(snap.targetLabel);
    const key = prog ? 'p:' + prog.image.toLowerCase() : 'windows';
    let g = groups.get(key);
    if (!g) {
      g = { key, name: prog ? prog.name : 'Windows', program: !!prog, pids: new Set(), changes: new Map() };
      groups.set(key, g);
    }
    if (prog) g.pids.add(prog.pid);
    const ckey = prog ? snap.actionId : snap.actionId + '|' + snap.targetLabel;
    let c = g.changes.get(ckey);
    if (!c) {
      c = { key: ckey, actionId: snap.actionId, targetLabel: prog ? null : snap.targetLabel, entries: [] };
      g.changes.set(ckey, c);
    }
    c.entries.push({ snap, item: items.get(snap.actionId + '|' + snap.targetLabel) || null });
  }
  const list = [...groups.values()];
  list.sort((a, b) => (a.program - b.program) || a.name.localeCompare(b.name, 'pt-BR'));
  for (const g of list) g.changes = [...g.changes.values()];
  return list;
}

// The most frequent text among the entries, and how many others differ.
function mostCommon(texts) {
  const counts = new Map();
  for (const t of texts) if (t) counts.set(t, (counts.get(t) || 0) + 1);
  let best = null;
  for (const [t, n] of counts) if (!best || n > best[1]) best = [t, n];
  return best ? { text: best[0], others: counts.size - 1 } : null;
}

// "prioridade do processador: abaixo do normal — era normal", from the entries' values.
function changeWords(change) {
  const what = ACTION_WHAT[change.actionId] || actionTitle(change.actionId);
  const withItem = change.entries.filter((e) => e.item);
  const now = mostCommon(withItem.map((e) => stateText(change.actionId, e.item.current ?? e.item.desired)));
  const was = mostCommon(withItem.map((e) => (e.item.before == null ? null : stateText(change.actionId, e.item.before))));
  const label = change.targetLabel && !change.targetLabel.startsWith('plano de energia') &&
    !change.targetLabel.startsWith('registro ') ? ` (${change.targetLabel})` : '';
  if (!now) return { what: what + label, now: 'em vigor', was: null };
  return { what: what + label, now: now.text + (now.others ? ' (varia)' : ''), was: was && was.text };
}

function Changes({ view, call, names, groups }) {
  const pending = view.pending || [];
  const quarantined = pending.filter((s) => s.actionId === QUARANTINE).length;
  const programs = groups.filter((g) => g.program).length;
  return html`<${Card} title="O que o Zantor mudou" id="pendentes"
    subtitle=${pending.length
      ? `${plural(pending.length, 'mudança em vigor', 'mudanças em vigor')}${programs ? ` em ${plural(programs, 'programa', 'programas')}` : ''}. Cada uma tem o seu Desfazer.`
      : 'Nenhuma alteração do Zantor está em vigor.'}
    actions=${html`<${ConfirmButton} label="Reverter tudo" icon="desfazer" busyLabel="Revertendo…"
      question="Desfazer todas as alterações? (As duas correções ficam.)"
      run=${() => call('opt_revert_all', {}, (v) => revertido(pending.length, v))} />`}>
    ${groups.length > 0 && html`<ul class="change-groups">
      ${groups.map((g) => html`<${ChangeGroup} key=${g.key} group=${g} call=${call} names=${names} />`)}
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

// Turns the entries' plan items off: one item through its switch, a group in one request (the
// core undoes the whole group in one step); the answer replaces the view.
async function undoEntries(entries, call, setProgress, doneText) {
  const keys = entries.map((e) => e.item.key);
  if (keys.length === 1) {
    setProgress('Desfazendo…');
    await call('opt_toggle', { key: keys[0], on: false }, doneText);
    return;
  }
  setProgress(`Desfazendo em ${plural(keys.length, 'processo', 'processos')}…`);
  await call('opt_desligar_itens', { keys }, doneText);
}

function UndoButton({ change, entries, call, label = 'Desfazer', doneText }) {
  const [progress, setProgress] = useState(null);
  if (change.actionId === FIX_TWEAKPACK || change.actionId === FIX_PARKING) {
    const cmd = change.actionId === FIX_TWEAKPACK ? 'opt_undo_tweakpack' : 'opt_undo_parking';
    return html`<${ActionButton} small tone="ghost" label=${label} busyLabel="Desfazendo…" icon="desfazer"
      run=${() => call(cmd, {}, doneText)} />`;
  }
  const undoable = entries.filter((e) => e.item && e.item.status === 'enabled');
  if (undoable.length === 0) {
    return html`<span class="dim small" title="Feita fora do perfil em exibição">só com Reverter tudo</span>`;
  }
  return html`<${ActionButton} small tone="ghost" icon="desfazer" label=${label} busyLabel=${progress || 'Desfazendo…'}
    run=${async () => {
      try {
        await undoEntries(undoable, call, setProgress, doneText);
      } finally {
        setProgress(null);
      }
    }} />`;
}

function ChangeGroup({ group, call }) {
  const [open, setOpen] = useState(false);
  const pids = group.pids.size;
  const id = 'grupo-' + group.key.replace(/[^a-z0-9]+/gi, '-');
  return html`<li class="change-group" data-group=${group.name}>
    <div class="change-group-head">
      <span class="change-program">${group.name}</span>
      <span class="dim small">${group.program ? plural(pids, 'processo', 'processos') + ' · ' : ''}${plural(group.changes.length, 'mudança', 'mudanças')}</span>
      ${group.program && html`<button type="button" class="btn btn-ghost btn-small change-more" aria-expanded=${open ? 'true' : 'false'}
        aria-controls=${id} onClick=${() => setOpen(!open)}>${open ? 'Ocultar processos' : 'Ver processos'}</button>`}
    </div>
    <ul class="change-lines">
      ${group.changes.map((c) => {
        const w = changeWords(c);
        return html`<li key=${c.key} class="change-line">
          <span class="change-text"><span class="change-what">${w.what}:</span> <strong>${w.now}</strong>${w.was
            && html`<span class="dim"> — era ${w.was}</span>`}${group.program && c.entries.length > 1
            && html`<span class="dim"> · em ${plural(c.entries.length, 'processo', 'processos')}</span>`}</span>
          <${UndoButton} change=${c} entries=${c.entries} call=${call}
            doneText=${`${group.name}: ${w.what} ${undoneWord(c.actionId)}.`} />
        </li>`;
      })}
    </ul>
    ${open && html`<${ProcessRows} id=${id} group=${group} call=${call} />`}
  </li>`;
}

// The group's processes, each with its own changes and undo; built only while open.
function ProcessRows({ id, group, call }) {
  const [shown, setShown] = useState(PAGE);
  const byPid = useMemo(() => {
    const m = new Map();
    for (const c of group.changes) {
      for (const e of c.entries) {
        const pid = programOf(e.snap.targetLabel).pid;
        if (!m.has(pid)) m.set(pid, { pid, label: e.snap.targetLabel, entries: [] });
        m.get(pid).entries.push({ ...e, actionId: c.actionId });
      }
    }
    return [...m.values()].sort((a, b) => a.pid - b.pid);
  }, [group]);
  return html`<ul class="process-rows" id=${id}>
    ${byPid.slice(0, shown).map((p) => html`<li key=${p.pid} class="process-row">
      <span class="mono dim">${p.label}</span>
      <span class="process-changes">${p.entries.map((e) => html`<span key=${e.actionId} class="process-change">
        ${ACTION_WHAT[e.actionId] || actionTitle(e.actionId)}: ${e.item ? stateText(e.actionId, e.item.current ?? e.item.desired) : 'em vigor'}
        <${UndoButton} change=${e} entries=${[e]} call=${call} label="Desfazer" doneText=${`${p.label}: desfeito.`} />
      </span>`)}</span>
    </li>`)}
    ${byPid.length > shown && html`<li class="process-row"><button type="button" class="btn btn-ghost btn-small"
      onClick=${() => setShown(shown + PAGE)}>Mostrar mais ${Math.min(PAGE, byPid.length - shown)} de ${byPid.length - shown}</button></li>`}
  </ul>`;
}

// ---- Turbo and status ----

// The active profile's items that did not run when it was switched on (an administrator's item on
// a copy that cannot ask for the permission, a process gone...): not in force, their latest
// journal entry a failed apply of this profile. Each with its reason as the journal says it.
function naoRodaram(view) {
  const active = view.activeProfile;
  if (!active || view.viewedProfile !== active || view.viewedIsDryRun) return [];
  const latest = new Map();
  for (const e of view.log || []) if (e.item && !latest.has(e.item)) latest.set(e.item, e);
  const out = [];
  for (const it of view.items || []) {
    const e = latest.get(it.key);
    if (it.status === 'enabled' || !e || e.event !== 'apply' || e.ok || e.profile !== active) continue;
    out.push({ key: it.key, nome: itemLabel(it.label), motivo: String(e.message || '').replace(/^\[admin\] /, '') });
  }
  return out;
}

// What switching a profile on did: on, or on but for what did not run (said on the Turbo card).
function ativado(v, done) {
  const n = naoRodaram(v).length;
  return n ? { kind: 'erro', text: `${done}, menos ${plural(n, 'ajuste que não rodou', 'ajustes que não rodaram')}: veja o motivo no Turbo.` }
    : done + '.';
}

// The items of the active profile that did not run, grouped by their reason (the same sentence
// for every administrator's item of a copy that cannot ask for the permission).
function NaoRodaram({ view }) {
  const falhas = naoRodaram(view);
  if (falhas.length === 0) return null;
  const porMotivo = new Map();
  for (const f of falhas) porMotivo.set(f.motivo, [...(porMotivo.get(f.motivo) || []), f.nome]);
  return html`<div class="turbo-falhas" data-testid="nao-rodaram"><${Banner} tone="warn"
    title=${plural(falhas.length, 'ajuste deste perfil não rodou', 'ajustes deste perfil não rodaram')}>
    <ul class="plain-list">${[...porMotivo].map(([motivo, nomes]) => html`<li key=${motivo}>
      <strong>${nomes.join('; ')}</strong>${motivo ? html`: ${motivo}` : ''}</li>`)}</ul>
  </${Banner}></div>`;
}

function Turbo({ view, call, names, changes }) {
  const active = view.activeProfile;
  const modes = view.builtins || [];
  const turboOn = modes.some((m) => m.id === active);
  const programs = changes.filter((g) => g.program).length;
  const windows = changes.filter((g) => !g.program).reduce((n, g) => n + g.changes.length, 0);
  const summary = (view.pending || []).length === 0 ? 'Nada mudado no seu PC agora.'
    : `Mexendo em ${[programs && plural(programs, 'programa', 'programas'), windows && plural(windows, 'ajuste do Windows', 'ajustes do Windows')]
      .filter(Boolean).join(' e ')}. Desligar desfaz o que o perfil mudou.`;
  return html`<${Card} title="Turbo" className="turbo"
    subtitle="Um clique carrega o modo e o ativa; o perfil que estava ativo é desligado antes."
    actions=${active && html`<${ActionButton} label="Desligar" busyLabel="Desligando…" icon="stop" tone="secondary"
      run=${() => call('opt_deactivate', {}, `Perfil ${names(active)} desligado.`)} />`}>
    <div class="turbo-now">
      <span class=${'turbo-light' + (active ? ' on' : '')} aria-hidden="true"></span>
      <div>
        <p class="turbo-state">${turboOn ? html`Turbo ligado no modo <strong data-testid="perfil-ativo">${names(active)}</strong>`
          : active ? html`Perfil ativo: <strong data-testid="perfil-ativo">${names(active)}</strong> (fora do Turbo)`
          : html`Turbo desligado: <strong data-testid="perfil-ativo">nenhum</strong> perfil ativo`}</p>
        <p class="turbo-summary">${summary}</p>
      </div>
    </div>
    <${NaoRodaram} view=${view} />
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
              v.activeProfile === m.id ? ativado(v, `Turbo ${m.name} ligado`) : `O Turbo ${m.name} não ficou ativo.`)} />
        </div>`;
      })}
    </div>
    <dl class="turbo-facts" aria-label="Estado do otimizador">
      <div><dt>Memória livre</dt><dd>${percent(view.physAvailPct)}${view.memoryPressure && html` <${Badge} tone="warn">pouca memória</${Badge}>`}</dd></div>
      <div><dt>Programas novos</dt><dd title=${view.watcher}>${watcherText(view.watcher)}</dd></div>
      <div><dt>Permissão</dt><dd>${view.elevated ? 'administrador' : 'usuário comum'}</dd></div>
    </dl>
  </${Card}>`;
}

// Information the user has put away ("Entendi"): kept by the program, so it stays away after the
// next start too (the page's own storage is new at every start, whose port is new). Asked once
// for the page; nothing is shown until the answer came, so a note put away never flashes.
let guardadas = null;
const guardadasNestaJanela = new Set();
function notasGuardadas() {
  if (!guardadas) {
    guardadas = invoke('notas_guardadas').then((l) => new Set(Array.isArray(l) ? l.filter((n) => typeof n === 'string') : []),
      () => {
        guardadas = null;  // asked again by the next visit
        return new Set();
      });
  }
  return guardadas;
}

function Notas({ notes }) {
  const [lidas, setLidas] = useState(null);
  const caixa = useRef(null);
  // Where the keyboard goes once the note is put away: the control just before it, not the next
  // card's.
  const foco = useRef(null);
  useEffect(() => {
    let vivo = true;
    notasGuardadas().then((s) => { if (vivo) setLidas(s); });
    return () => { vivo = false; };
  }, []);
  useLayoutEffect(() => {
    if (!foco.current) return;
    if (foco.current.isConnected) foco.current.focus();
    foco.current = null;
  });
  if (!lidas) return null;
  const abertas = notes.filter((n) => !lidas.has(n) && !guardadasNestaJanela.has(n));
  if (abertas.length === 0) return null;
  const entendi = () => {
    if (caixa.current && caixa.current.contains(document.activeElement)) foco.current = controlBefore(caixa.current);
    for (const n of abertas) guardadasNestaJanela.add(n);
    setLidas(new Set(lidas));
    invoke('notas_guardar', { notas: abertas }).then((r) => {
      if (r && Array.isArray(r.notas)) for (const n of r.notas) lidas.add(n);
      // The notes kept before could not be read: set aside, and said.
      if (r && typeof r.aviso === 'string') toast('info', r.aviso);
    }, (e) => toast('erro', String(e)));
  };
  return html`<div ref=${caixa}><${Banner} tone="info" title="Bom saber"
    actions=${html`<button type="button" class="btn btn-small" onClick=${entendi}>Entendi</button>`}>
    ${abertas.map((n, i) => html`<p key=${i}>${n}</p>`)}
  </${Banner}></div>`;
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
      ${c.planChange && html`<p>Outro programa trocou o plano de energia em ${unixDateTime(c.planChange.atUnix)}.</p>`}
    </${Banner}>`}
    ${warnings.length > 0 && html`<${Banner} tone="warn" title=${warnings.length === 1 ? 'Aviso' : 'Avisos'}>
      <ul class="plain-list">${warnings.map((w, i) => html`<li key=${i}>${w}</li>`)}</ul>
    </${Banner}>`}
    <${Notas} notes=${view.notes || []} />
    ${anti.length > 0 && html`<${Banner} tone="info" title="Anti-cheat em execução">
      <p>O Zantor não mexe nestes programas: ${anti.join(', ')}.</p></${Banner}>`}`;
}

// ---- Profiles, fixes, clean-up ----

function Profiles({ view, call }) {
  const [path, setPath] = useState('');
  const profiles = view.profiles || [];
  const loadFile = (e) => {
    if (e) e.preventDefault();
    return call('opt_load_file', { path }, (v) => (v.loadError ? null : 'Perfis carregados do arquivo.'));
  };
  const names = profileNames(view);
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
                <strong>${p.name}</strong>
                ${active && html` <${Badge} tone="accent">ativo</${Badge}>`}
                ${viewed && !active && html` <${Badge}>em exibição</${Badge}>`}
              </div>
              ${p.description && html`<p class="profile-desc">${p.description}</p>`}
              <p class="profile-meta">${plural(p.rules, 'regra', 'regras')}
                ${p.chain.length > 1 && html` · herda de ${p.chain.slice(0, -1).map(names).join(' → ')}`}</p>
            </div>
            <div class="profile-actions">
              <${ActionButton} small label="Simular" busyLabel="Simulando…"
                run=${() => call('opt_simulate', { profile: p.id }, `Simulação de ${p.name} pronta.`)} />
              ${active
                ? html`<${ActionButton} small label="Desligar" busyLabel="Desligando…"
                    run=${() => call('opt_deactivate', {}, `Perfil ${p.name} desligado.`)} />`
                : html`<${ActionButton} small tone="primary" label="Ativar" busyLabel="Ativando…"
                    run=${() => call('opt_activate', { profile: p.id }, (v) =>
                      v.activeProfile === p.id ? ativado(v, `Perfil ${p.name} ativado`) : null)} />`}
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

function Fixes({ view, call }) {
  const [hybrid, setHybrid] = useState(false);
  const pending = view.pending || [];
  const tweakFixed = pending.some((s) => s.actionId === FIX_TWEAKPACK);
  const parkFixed = pending.some((s) => s.actionId === FIX_PARKING);
  const effects = view.tweakpackUndoEffects || [];
  const instalacao = useInstalacao();
  return html`<${Card} title="Correções" id="correcoes" className="fixes"
    subtitle="Independentes de perfil: Reverter tudo não as desfaz, só o Desfazer de cada uma.">
    <${AvisoInstalacao} estado=${instalacao}>Só a correção de Memory Management precisa de permissão de administrador; a
      do estacionamento de núcleos funciona assim mesmo.</${AvisoInstalacao}>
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

// ---- One click deeper: the plan and the journal ----

function Disclosure({ id, title, subtitle, label, badge, children, open, setOpen }) {
  const bodyId = id + '-corpo';
  return html`<section class="card disclosure" id=${id} aria-label=${title}>
    <header class="card-head">
      <div><h2>${title}</h2>${subtitle && html`<p class="card-sub">${subtitle}</p>`}</div>
      <div class="card-actions">${badge}
        <button type="button" class="btn btn-secondary btn-small" aria-expanded=${open ? 'true' : 'false'}
          aria-controls=${bodyId} onClick=${() => setOpen(!open)}>
          <span>${open ? 'Ocultar' : label}</span></button></div>
    </header>
    ${open && html`<div id=${bodyId}>${children}</div>`}
  </section>`;
}

// The plan's items by group: Windows' settings by kind, processes by program.
function planGroups(items) {
  const m = new Map();
  for (const it of items) {
    const prog = it.group === 'process' ? programOf(it.targetLabel) : null;
    const key = prog ? 'p:' + prog.image.toLowerCase() : 'g:' + it.group;
    if (!m.has(key)) m.set(key, { key, name: prog ? prog.name : GROUPS[it.group] || it.group, program: !!prog, items: [] });
    m.get(key).items.push(it);
  }
  return [...m.values()].sort((a, b) => (a.program - b.program) || a.name.localeCompare(b.name, 'pt-BR'));
}

function Plan({ view, call, names }) {
  const [open, setOpen] = useState(false);
  const items = view.items || [];
  const [busyKey, setBusyKey] = useState(null);
  const groups = useMemo(() => (open ? planGroups(items) : []), [items, open]);
  // Items that did not run are no items switched off.
  const falhas = useMemo(() => new Map(naoRodaram(view).map((f) => [f.key, f.motivo])), [view]);
  const counts = useMemo(() => {
    const c = { enabled: 0, disabled: 0, skipped: 0, wouldChange: 0, failed: 0 };
    for (const i of items) {
      if (falhas.has(i.key)) c.failed++;
      else if (i.status in c) c[i.status]++;
      if (i.wouldChange === true) c.wouldChange++;
    }
    return c;
  }, [items, falhas]);
  const toggle = async (it, on) => {
    setBusyKey(it.key);
    try {
      const v = await call('opt_toggle', { key: it.key, on });
      if (v) {
        const [kind, text] = toggleResult(it, on, v);
        toast(kind, text);
      }
    } finally {
      setBusyKey(null);
    }
  };
  const viewed = view.viewedProfile;
  const inForce = viewed && viewed === view.activeProfile && !view.viewedIsDryRun;
  // A simulation asked for is shown at once.
  const lastViewed = useRef(null);
  useEffect(() => {
    const now = viewed ? viewed + (view.viewedIsDryRun ? '|sim' : '') : null;
    if (now && now !== lastViewed.current && view.viewedIsDryRun) setOpen(true);
    lastViewed.current = now;
  }, [viewed, view.viewedIsDryRun]);
  return html`<${Disclosure} id="plano" open=${open} setOpen=${setOpen}
    title=${viewed ? `Plano completo: ${names(viewed)}` : 'Plano completo'}
    subtitle=${viewed ? `${plural(items.length, 'item', 'itens')}: ${counts.enabled} em vigor, `
      + `${plural(counts.disabled, 'desligado', 'desligados')}, `
      + `${counts.failed ? `${counts.failed} que não ${counts.failed === 1 ? 'rodou' : 'rodaram'}, ` : ''}`
      + `${plural(counts.skipped, 'ignorado', 'ignorados')}`
      + `${view.viewedIsDryRun ? `; a simulação mudaria ${counts.wouldChange}` : ''}.`
      : 'Simule ou ative um perfil para ver o que ele muda.'}
    label="Ver o plano completo"
    badge=${viewed && html`<${Badge} tone=${inForce ? 'accent' : 'muted'}>${view.viewedIsDryRun ? 'Simulação' : 'Em vigor'}</${Badge}>`}>
    ${items.length === 0
      ? html`<${Empty}>Nenhum item de plano em exibição.</${Empty}>`
      : html`<div class="plan-groups">${groups.map((g) => html`<${PlanGroup} key=${g.key} group=${g}
          busyKey=${busyKey} toggle=${toggle} falhas=${falhas} />`)}</div>`}
  </${Disclosure}>`;
}

// What a switch did, from the answer: the item's state now, and the journal's word on it when the
// state is not the one asked for ("já estava no estado-alvo").
function toggleResult(it, on, v) {
  const now = (v.items || []).find((x) => x.key === it.key);
  const label = itemLabel(it.label);
  if (now && (now.status === 'enabled') === on) return ['ok', `${label}: ${on ? 'ligado' : 'desligado'}.`];
  const said = (v.log || []).find((e) => e.item === it.key);
  const state = now ? (STATUS[now.status] || { text: now.status }).text.toLowerCase() : 'fora do plano';
  return ['info', `${label}: continua ${state}${said && said.message ? ` (${said.message})` : ''}.`];
}

// An item's label without the profile's internal category ("[companion]"), which stays in its title.
const itemLabel = (label) => (label || '').replace(/ \[[a-z-]+\]/, '');

function PlanGroup({ group, busyKey, toggle, falhas }) {
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState(PAGE);
  const on = group.items.filter((i) => i.status === 'enabled').length;
  const id = 'plano-' + group.key.replace(/[^a-z0-9]+/gi, '-');
  return html`<div class="plan-group" data-group=${group.name}>
    <button type="button" class="plan-group-head" aria-expanded=${open ? 'true' : 'false'} aria-controls=${id}
      onClick=${() => setOpen(!open)}>
      <${Icon} name=${open ? 'menos' : 'mais'} size=${14} />
      <span class="plan-group-name">${group.name}</span>
      <span class="dim small">${plural(group.items.length, 'item', 'itens')} · ${on} em vigor</span>
    </button>
    ${open && html`<table class="plan-table" id=${id}>
      <thead><tr><th class="col-switch"><span class="sr-only">Ligado</span></th><th>Item</th>
        <th class="col-state">Estado</th><th class="col-values">Valores</th></tr></thead>
      <tbody>
      ${group.items.slice(0, shown).map((it) => html`<${PlanRow} key=${it.key} it=${it} busyKey=${busyKey} toggle=${toggle}
        falha=${falhas.get(it.key)} />`)}
      ${group.items.length > shown && html`<tr><td colspan="4"><button type="button" class="btn btn-ghost btn-small"
        onClick=${() => setShown(shown + PAGE)}>Mostrar mais ${Math.min(PAGE, group.items.length - shown)} de ${group.items.length - shown}</button></td></tr>`}
      </tbody>
    </table>`}
  </div>`;
}

// falha: why the item did not run when its profile was switched on (undefined when it did).
function PlanRow({ it, busyKey, toggle, falha }) {
  const st = falha !== undefined ? { text: 'Não rodou', tone: 'warn' } : STATUS[it.status] || { text: it.status, tone: 'muted' };
  return html`<tr data-key=${it.key} class=${'item item-' + it.status}>
    <td class="col-switch"><${Switch} checked=${it.status === 'enabled'} busy=${busyKey === it.key}
      disabled=${it.status === 'skipped' || (busyKey && busyKey !== it.key)}
      label=${(it.status === 'enabled' ? 'Desligar ' : 'Ligar ') + itemLabel(it.label)}
      onChange=${(on) => toggle(it, on)} /></td>
    <td>
      <div class="item-label" title=${it.label}>${itemLabel(it.label)}</div>
      <div class="item-sub">${it.actionTitle || actionTitle(it.actionId)} · ${it.targetLabel}</div>
      ${it.note && html`<div class=${'item-note' + (it.status === 'skipped' ? ' warn' : '')}>${it.note}</div>`}
      ${falha && html`<div class="item-note warn">${falha}</div>`}
    </td>
    <td class="col-state">
      <${Badge} tone=${st.tone}>${st.text}</${Badge}>
      ${it.requiresAdmin && html`<${Badge} tone="warn" title="Precisa de administrador">admin</${Badge}>`}
      ${it.revertOnClose && html`<${Badge} title="Desfeito quando o perfil fecha">desfaz ao fechar</${Badge}>`}
    </td>
    <td class="col-values">${(it.current != null || it.desired != null) && html`
      <div class="kv"><span class="k">agora</span><span>${stateText(it.actionId, it.current)}</span></div>
      <div class="kv"><span class="k">alvo</span><span class=${it.wouldChange ? 'change' : ''}
        title=${it.wouldChange ? 'aplicar mudaria isto' : ''}>${stateText(it.actionId, it.desired)}</span></div>`}
      ${it.wouldChange === false && html`<div class="dim small">já está no alvo</div>`}
      ${it.before !== null && it.before !== undefined && html`<div class="kv"><span class="k">antes</span>
        <span class="dim">${stateText(it.actionId, it.before)}</span></div>`}
    </td>
  </tr>`;
}

// A journal line without the store's record number ("aplicado (snapshot 26)"), kept in its title.
const journalMessage = (m) => (typeof m === 'string' ? m.replace(/ \(snapshot \d+\)/, '') : m);

function Journal({ view, names }) {
  const [open, setOpen] = useState(false);
  const [onlyFailures, setOnlyFailures] = useState(false);
  const log = view.log || [];
  const failures = log.filter((e) => !e.ok).length;
  const shown = onlyFailures ? log.filter((e) => !e.ok) : log;
  return html`<${Disclosure} id="diario" open=${open} setOpen=${setOpen} title="Diário"
    subtitle=${`${log.length === 0 ? 'Nenhuma entrada ainda' : log.length === 1 ? 'A entrada mais recente'
      : `As ${log.length} entradas mais recentes`}${failures ? `, ${plural(failures, 'falha', 'falhas')}` : ''}; `
      + `o diário completo fica em ${view.logDir}.`}
    label="Ver o diário">
    <div class="journal-tools">
      <div class="segmented" role="group" aria-label="Filtro do diário">
        <button type="button" class=${!onlyFailures ? 'sel' : ''} aria-pressed=${!onlyFailures} onClick=${() => setOnlyFailures(false)}>Tudo</button>
        <button type="button" class=${onlyFailures ? 'sel' : ''} aria-pressed=${onlyFailures} onClick=${() => setOnlyFailures(true)}>Só falhas</button>
      </div>
    </div>
    ${shown.length === 0
      ? html`<${Empty}>${onlyFailures ? 'Nenhuma falha registrada.' : 'O diário está vazio.'}</${Empty}>`
      : html`<div class="journal" tabindex="0" aria-label="Entradas do diário">
        <table class="journal-table">
          <tbody>
          ${shown.map((e, i) => html`<tr key=${i} class=${e.ok ? '' : 'fail'}>
            <td class="j-time mono">${journalTime(e.ts)}</td>
            <td class="j-ok">${e.ok ? html`<${Icon} name="ok" size=${14} />` : html`<${Icon} name="erro" size=${14} />`}</td>
            <td class="j-event"><span title=${e.event}>${eventText(e.event, e.ok)}</span>${e.dryRun && html` <${Badge}>simulação</${Badge}>`}</td>
            <td class="j-msg">
              <div title=${e.message}>${journalMessage(e.message)}</div>
              ${(e.profile || e.action || e.target) && html`<div class="dim small">
                ${[e.profile && 'perfil ' + names(e.profile), e.action && actionTitle(e.action), e.target].filter(Boolean).join(' · ')}</div>`}
              ${(e.before !== undefined || e.after !== undefined) && html`<div class="dim small">
                ${stateText(e.action, e.before)} → ${stateText(e.action, e.after)}</div>`}
            </td>
          </tr>`)}
          </tbody>
        </table>
      </div>`}
    <p class="files dim small">Registro de alterações: <span class="mono">${view.snapshotsPath}</span></p>
  </${Disclosure}>`;
}
