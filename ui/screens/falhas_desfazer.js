// Changes whose undo was tried and failed (a service that will not start again, a setting
// that refuses the old value). The core keeps trying; the user may give a record up instead.
// Self-contained: the optimizer screen passes the view and its command runner.
import { html } from '../lib/preact.js';
import { Banner, ConfirmButton } from '../lib/ui.js';

export function FalhasAoDesfazer({ view, call }) {
  const falhas = view.falhasAoDesfazer || [];
  if (falhas.length === 0) return null;
  return html`<section class="undo-failures" id="falhas-ao-desfazer" data-testid="falhas-ao-desfazer"
    aria-label="Alterações que não consegui desfazer">
    <${Banner} tone="warn" title=${falhas.length === 1 ? 'Uma alteração não pôde ser desfeita'
      : `${falhas.length} alterações não puderam ser desfeitas`}>
      <p>O Zantor guarda o registro e tenta de novo ao fechar o perfil e no Reverter tudo. Se a alteração
        não tem mais como voltar (o programa foi desinstalado, você já a desfez por conta própria), descarte o
        registro: ele sai da lista e o Zantor para de tentar.</p>
      <ul class="plain-list undo-failure-list">
        ${falhas.map((f) => html`<li key=${f.id} data-registro=${f.id}>
          <div class="undo-failure-what"><strong>${f.acao}</strong> <span class="dim">·</span> ${f.alvo}</div>
          <div class="dim small mono">${f.motivo}</div>
          <${ConfirmButton} label="Descartar registro" icon="lixeira" busyLabel="Descartando…"
            question="Descartar sem desfazer a alteração?"
            run=${() => call('opt_descartar_registro', { id: f.id }, 'Registro descartado.')} />
        </li>`)}
      </ul>
    </${Banner}>
  </section>`;
}
