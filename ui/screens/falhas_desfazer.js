// Changes whose undo was tried and failed (a service that will not start again, a setting
// that refuses the old value). The core keeps trying; the user may give a record up instead.
// Records of one setting that put back different values are no failure: the core writes neither
// until the user drops the one whose value was not theirs, and they are listed as that choice.
// Self-contained: the optimizer screen passes the view and its command runner.
import { html } from '../lib/preact.js';
import { Banner, ConfirmButton } from '../lib/ui.js';

function Lista({ falhas, call, question, mono = false }) {
  return html`<ul class="plain-list undo-failure-list">
    ${falhas.map((f) => html`<li key=${f.id} data-registro=${f.id}>
      <div class="undo-failure-what"><strong>${f.acao}</strong> <span class="dim">·</span> ${f.alvo}</div>
      <div class=${mono ? 'dim small mono' : 'dim small'}>${f.motivo}</div>
      <${ConfirmButton} label="Descartar registro" icon="lixeira" busyLabel="Descartando…" question=${question}
        run=${() => call('opt_descartar_registro', { id: f.id }, 'Registro descartado.')} />
    </li>`)}
  </ul>`;
}

export function FalhasAoDesfazer({ view, call }) {
  const todas = view.falhasAoDesfazer || [];
  if (todas.length === 0) return null;
  const escolhas = todas.filter((f) => f.escolha === true);
  const falhas = todas.filter((f) => f.escolha !== true);
  return html`<section class="undo-failures" id="falhas-ao-desfazer" data-testid="falhas-ao-desfazer"
    aria-label=${falhas.length ? 'Alterações que não consegui desfazer' : 'Valores para você escolher'}>
    ${escolhas.length > 0 && html`<div data-testid="registros-para-escolher"><${Banner} tone="warn"
      title="Escolha qual valor o Zantor põe de volta">
      <p>Estes registros desfazem a mesma configuração com valores diferentes, e nada mostra qual era o seu
        antes da mudança. O Zantor não escreve nenhum até você escolher: descarte o registro do valor que não era
        o seu, e o Reverter tudo põe o outro de volta.</p>
      <${Lista} falhas=${escolhas} call=${call}
        question="Descartar este registro? O valor dele não volta; o do outro registro volta no Reverter tudo." />
    </${Banner}></div>`}
    ${falhas.length > 0 && html`<${Banner} tone="warn" title=${falhas.length === 1 ? 'Uma alteração não pôde ser desfeita'
      : `${falhas.length} alterações não puderam ser desfeitas`}>
      <p>O Zantor guarda o registro e tenta de novo ao fechar o perfil e no Reverter tudo. Se a alteração
        não tem mais como voltar (o programa foi desinstalado, você já a desfez por conta própria), descarte o
        registro: ele sai da lista e o Zantor para de tentar.</p>
      <${Lista} falhas=${falhas} call=${call} mono question="Descartar sem desfazer a alteração?" />
    </${Banner}>`}
  </section>`;
}
