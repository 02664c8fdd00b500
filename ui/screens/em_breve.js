// Areas whose commands the core does not have yet: they say so, and what they will do.
import { html } from '../lib/preact.js';
import { Card, Icon } from '../lib/ui.js';

export function EmBreve({ area }) {
  return html`<${Card} className="soon">
    <div class="soon-body">
      <${Icon} name=${area.icon} size=${40} />
      <p class="soon-lead">Esta área ainda não está disponível nesta versão do Zantor.</p>
      <p class="dim">${area.what}</p>
    </div>
  </${Card}>`;
}
