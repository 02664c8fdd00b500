// Quick tools: one card each, every card a module of its own in ferramentas/. A new tool adds its
// import and one line to CARTOES.
import { html, useEffect } from '../lib/preact.js';
import { Memoria } from './ferramentas/memoria.js';
import { Sentinela } from './ferramentas/sentinela.js';

// id: the card's anchor (go('ferramentas', id)); largo: the card spans both columns.
const CARTOES = [
  { id: 'memoria', Cartao: Memoria },
  { id: 'sentinela', Cartao: Sentinela },
];

export function Ferramentas({ anchor }) {
  useEffect(() => {
    if (!anchor) return;
    const el = document.getElementById(anchor);
    if (!el) return;
    el.scrollIntoView({ block: 'start' });
    el.classList.add('flash');
    setTimeout(() => el.classList.remove('flash'), 1700);
  }, [anchor]);
  return html`<div class="tools-grid">
    ${CARTOES.map(({ id, Cartao, largo }) => html`<div key=${id} class=${largo ? 'tool-wide' : 'tool'}>
      <${Cartao} id=${id} />
    </div>`)}
  </div>`;
}
