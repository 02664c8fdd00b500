// Restore Windows defaults: the settings and services that tweaks changed, riskiest first, with
// what each one is now and what Windows ships; the chosen ones put back after a confirmation that
// says what asks for administrator rights and a restart; the result item by item; and the undo of
// the last restore while its backup is in force. Texts from the machine are shown as text.
import { html, useState, useEffect, useRef } from '../lib/preact.js';
import { invoke } from '../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty, Icon, Spinner, toast, useQuestion } from '../lib/ui.js';
import { plural, unixDateTime } from '../lib/format.js';
import { AvisoInstalacao, useInstalacao } from './instalacao.js';

const RISK = {
  alto: { text: 'Risco alto', tone: 'bad' },
  medio: { text: 'Risco médio', tone: 'warn' },
  baixo: { text: 'Risco baixo', tone: 'muted' },
};

export function Restaurar() {
  const [list, setList] = useState(undefined); // undefined: loading
  const [state, setState] = useState(null);
  const [failure, setFailure] = useState(null);
  const [chosen, setChosen] = useState(new Set());
  const [outcome, setOutcome] = useState(null); // { kind: 'aplicar' | 'desfazer', report }
  const [busy, setBusy] = useState(false);
  const titles = useRef(new Map());
  const sent = useRef(0);
  const instalacao = useInstalacao();

  // Only the latest answer replaces what is on screen.
  const load = async () => {
    const n = ++sent.current;
    try {
      const [l, s, t] = await Promise.all([invoke('alteracoes_listar'), invoke('padrao_estado'), invoke('padrao_titulos')]);
      if (n !== sent.current) return;
      // The backup's items are named even when they are no longer in the list (after a restart).
      for (const [id, titulo] of Object.entries(t)) titles.current.set(id, titulo);
      for (const a of l) titles.current.set(a.id, a.titulo);
      setList(l);
      setState(s);
      setChosen(new Set(l.filter((a) => a.marcado).map((a) => a.id)));
      setFailure(null);
    } catch (e) {
      if (n === sent.current) setFailure(String(e));
    }
  };
  useEffect(() => { load(); }, []);

  const run = async (kind, name, args) => {
    setBusy(true);
    try {
      const report = await invoke(name, args);
      setOutcome({ kind, report });
      const failed = report.itens.filter((i) => !i.ok).length;
      if (failed) toast('erro', plural(failed, 'item não foi restaurado', 'itens não foram restaurados'));
      else toast('ok', kind === 'aplicar' ? 'Padrões do Windows restaurados.' : 'Restauração desfeita.');
    } catch (e) {
      setOutcome({ kind, error: String(e) });
    } finally {
      setBusy(false);
      await load();
    }
  };

  if (list === undefined) {
    if (failure) {
      return html`<${Banner} tone="erro" title="Não consegui ler as configurações do Windows"
        actions=${html`<${ActionButton} label="Tentar de novo" run=${load} />`}><p>${failure}</p></${Banner}>`;
    }
    return html`<div class="loading" role="status"><${Spinner} /> Lendo as configurações do Windows…</div>`;
  }
  const toggle = (id) => setChosen((old) => {
    const next = new Set(old);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  });
  const selected = list.filter((a) => chosen.has(a.id));
  return html`<div class="screen-grid restaurar">
    <${AvisoInstalacao} estado=${instalacao}>Os itens marcados “administrador” precisam dessa permissão; os outros o
      Zantor restaura assim mesmo.</${AvisoInstalacao}>
    ${outcome && html`<${Outcome} outcome=${outcome} titles=${titles.current} close=${() => setOutcome(null)} />`}
    ${failure && html`<${Banner} tone="erro" title="Não consegui atualizar a lista"><p>${failure}</p></${Banner}>`}
    <${Card} title="Fora do padrão do Windows" id="alteracoes"
      subtitle=${list.length ? plural(list.length, 'configuração ou serviço diferente do que o Windows traz, do mais arriscado ao mais leve',
        'configurações e serviços diferentes do que o Windows traz, do mais arriscado ao mais leve')
        : 'Nada fora do padrão nas configurações que o Zantor conhece.'}
      actions=${html`<${ActionButton} label="Ler de novo" busyLabel="Lendo…" icon="atualizar" small run=${load} disabled=${busy} />`}>
      ${list.length === 0
        ? html`<${Empty} icon="ok">As configurações e serviços que tweaks costumam mexer estão no padrão do Windows.</${Empty}>`
        : html`<ul class="restore-list">
          ${list.map((a) => html`<${Item} key=${a.id} a=${a} checked=${chosen.has(a.id)} disabled=${busy}
            toggle=${() => toggle(a.id)} />`)}
        </ul>
        <${Apply} selected=${selected} busy=${busy} semAdmin=${!!(instalacao && instalacao.frase)}
          run=${() => run('aplicar', 'padrao_aplicar', { ids: selected.map((a) => a.id) })} />`}
    </${Card}>
    <${Undo} state=${state} busy=${busy} titles=${titles.current} run=${() => run('desfazer', 'padrao_desfazer', {})} />
  </div>`;
}

function Item({ a, checked, disabled, toggle }) {
  const risk = RISK[a.risco] || RISK.baixo;
  const id = 'rest-' + a.id;
  return html`<li class=${'restore-item risk-' + risk.tone} data-id=${a.id}>
    <input type="checkbox" id=${id} checked=${checked} disabled=${disabled} onChange=${toggle} />
    <div class="restore-body">
      <div class="restore-head">
        <label for=${id} class="restore-title">${a.titulo}</label>
        <${Badge} tone=${risk.tone}>${risk.text}</${Badge}>
        ${a.admin && html`<${Badge} tone="muted" title="O Windows pede permissão de administrador">administrador</${Badge}>`}
        ${a.reinicia && html`<${Badge} tone="muted" title="Só vale depois de reiniciar o PC">reiniciar</${Badge}>`}
      </div>
      <div class="restore-values">
        <span><span class="dim">Agora:</span> <strong class="restore-atual">${a.atual}</strong></span>
        <span><span class="dim">Padrão do Windows:</span> <strong class="restore-padrao">${a.padrao}</strong></span>
      </div>
      <p class="restore-what">${a.oQueE}</p>
    </div>
  </li>`;
}

// "Restaurar selecionados" and its confirmation (a question: Escape puts it away). semAdmin: this
// copy cannot ask for administrator rights (the notice above says why).
function Apply({ selected, busy, semAdmin, run }) {
  const [asking, setAsking] = useState(false);
  const q = useQuestion(asking, setAsking, busy);
  const admin = selected.filter((a) => a.admin);
  const restart = selected.filter((a) => a.reinicia);
  // Nothing is restored when an item needs rights this copy cannot ask for.
  const nada = admin.length > 0 && semAdmin;
  const outros = selected.length - admin.length;
  useEffect(() => { if (!selected.length) setAsking(false); }, [selected.length]);
  if (!asking) {
    return html`<div class="restore-apply">
      <span class="dim">${selected.length ? plural(selected.length, 'item selecionado', 'itens selecionados') : 'Nenhum item selecionado'}</span>
      <button type="button" class="btn btn-primary" ref=${q.first} disabled=${busy || !selected.length}
        onClick=${() => setAsking(true)}>
        <${Icon} name="restaurar" size=${16} /><span>Restaurar selecionados</span></button>
    </div>`;
  }
  return html`<div class="restore-confirm" role="group" aria-label="Confirmar a restauração" ref=${q.box}
    onKeyDown=${q.onKeyDown}>
    <p><strong>Restaurar ${plural(selected.length, 'item', 'itens')} ao padrão do Windows?</strong>${' '}Antes de
      mudar qualquer coisa, o Zantor guarda os valores de agora para você poder desfazer.</p>
    <ul class="plain-list">
      ${nada
        ? html`<li>${plural(admin.length, 'item precisa', 'itens precisam')} de permissão de administrador, que esta
          cópia do Zantor não pode pedir (veja o aviso acima): assim, nada é restaurado.${outros > 0
            ? ` Desmarque ${admin.length === 1 ? 'esse item' : 'esses itens'} para restaurar ${outros === 1 ? 'o outro'
              : 'os outros'}.` : ''}</li>`
        : admin.length
        ? html`<li>${plural(admin.length, 'item precisa', 'itens precisam')} de permissão de administrador: o Windows vai
          perguntar, e um ponto de restauração do sistema é criado antes.</li>`
        : html`<li>Nenhum item precisa de permissão de administrador.</li>`}
      ${restart.length
        ? html`<li>${plural(restart.length, 'item só vale', 'itens só valem')} depois de reiniciar o PC:${' '}
          ${restart.map((a) => a.titulo).join('; ')}.</li>`
        : html`<li>Nada precisa de reinício.</li>`}
    </ul>
    <div class="restore-confirm-actions">
      <${ActionButton} label="Confirmar e restaurar" busyLabel="Restaurando…" tone="primary" icon="restaurar"
        disabled=${nada} title=${nada ? 'Nada seria restaurado: veja acima' : undefined}
        run=${async () => { await run(); q.stop(); }} />
      <button type="button" class="btn btn-ghost" disabled=${busy} onClick=${q.stop}>Cancelar</button>
    </div>
  </div>`;
}

function Undo({ state, busy, titles, run }) {
  const aviso = state && state.aviso
    ? html`<p class="restore-note" data-testid="backup-aviso"><${Icon} name="alerta" size=${16} /> ${state.aviso}</p>`
    : null;
  if (!state || state.backupDe === null || state.backupDe === undefined) {
    return html`<${Card} title="Desfazer"
      subtitle=${aviso ? 'A cópia de segurança não pôde ser usada agora.' : 'Nenhuma restauração para desfazer.'}>
      ${aviso || html`<p class="dim">Cada restauração guarda uma cópia de segurança dos valores de antes; ela aparece aqui.</p>`}
    </${Card}>`;
  }
  const names = state.itens.map((id) => titles.get(id) || id);
  // The date is the clock's when the backup was made: a clock set back between two restores can
  // give the older one a later date, so the card says whose it is and in what order they go.
  return html`<${Card} title="Desfazer a última restauração" id="desfazer"
    subtitle=${`Cópia de segurança de ${unixDateTime(state.backupDe)}, pelo relógio do PC · ${plural(state.itens.length, 'item', 'itens')}`}>
    ${aviso}
    <p class="restore-backup" data-testid="backup-itens">${names.join('; ')}</p>
    <p class="dim small" data-testid="backup-ordem">É a da restauração mais recente ainda não desfeita: elas são desfeitas
      uma a uma, da mais nova para a mais antiga, na ordem em que foram feitas, seja qual for a data que o relógio
      marcava.</p>
    <div class="restore-apply">
      <span class="dim">Os valores de antes voltam; o que precisa de administrador pede permissão de novo.</span>
      <${ActionButton} label="Desfazer a última restauração" busyLabel="Desfazendo…" icon="desfazer"
        disabled=${busy} run=${run} />
    </div>
  </${Card}>`;
}

function Outcome({ outcome, titles, close }) {
  const what = outcome.kind === 'aplicar' ? 'restauração' : 'volta aos valores de antes';
  const closeBtn = html`<button type="button" class="btn btn-ghost btn-small" onClick=${close}>Fechar</button>`;
  if (outcome.error) {
    return html`<${Banner} tone="erro" title=${outcome.kind === 'aplicar' ? 'A restauração não foi feita' : 'Não consegui desfazer'}
      actions=${closeBtn}><p data-testid="restore-erro">${outcome.error}</p></${Banner}>`;
  }
  const r = outcome.report;
  const failed = r.itens.filter((i) => !i.ok).length;
  return html`<section class="card restore-result" aria-label="Resultado" data-testid="restore-result">
    <header class="card-head">
      <div><h2>${failed ? `Resultado da ${what}: ${plural(failed, 'item falhou', 'itens falharam')}` : `Resultado da ${what}`}</h2></div>
      <div class="card-actions">${closeBtn}</div>
    </header>
    ${r.itens.length
      ? html`<ul class="restore-results">
        ${r.itens.map((i, k) => html`<li key=${i.id + k} class=${i.ok ? 'ok' : 'bad'} data-id=${i.id}>
          <${Icon} name=${i.ok ? 'ok' : 'erro'} size=${16} />
          <span class="restore-result-name">${titles.get(i.id) || i.id}</span>
          <span class="dim">${i.ok ? i.erro || 'feito' : i.erro}</span>
        </li>`)}
      </ul>`
      : html`<p class="dim">Nenhum valor precisou ser escrito.</p>`}
    ${r.pontoRestauracao === true && html`<p class="restore-note"><${Icon} name="escudo" size=${16} /> Ponto de restauração do sistema criado antes das mudanças.</p>`}
    ${r.pontoRestauracao === false && html`<${Banner} tone="warn" title="Sem ponto de restauração do sistema">
      <p>${r.avisoPonto || 'O Windows não concluiu o ponto de restauração.'} As mudanças foram feitas mesmo assim, e a cópia de segurança do Zantor pode desfazê-las.</p>
    </${Banner}>`}
    ${r.reiniciar && html`<${Banner} tone="info" title="Reinicie o PC"><p>Parte das mudanças só vale depois de reiniciar o Windows.</p></${Banner}>`}
  </section>`;
}
