// Quick tools: one card each, every card a module of its own in ferramentas/. A new tool adds its
// import and one line to CARTOES.
import { html, useEffect } from '../lib/preact.js';
import { showAnchor } from '../lib/ui.js';
import { Rede } from './ferramentas/rede.js';
import { Dns } from './ferramentas/dns.js';
import { Carga } from './ferramentas/carga.js';
import { Dpc } from './ferramentas/dpc.js';
import { Inicializacao } from './ferramentas/inicializacao.js';
import { Mouse } from './ferramentas/mouse.js';
import { GpuJogo } from './ferramentas/gpu_jogo.js';
import { MonitorHz } from './ferramentas/monitor_hz.js';
import { Sentinela } from './ferramentas/sentinela.js';

// id: the card's anchor (go('ferramentas', id)); largo: the card spans both columns.
const CARTOES = [
  { id: 'rede', Cartao: Rede, largo: true },
  { id: 'dns', Cartao: Dns },
  { id: 'carga', Cartao: Carga },
  { id: 'dpc', Cartao: Dpc },
  { id: 'mouse', Cartao: Mouse },
  { id: 'inicializacao', Cartao: Inicializacao, largo: true },
  { id: 'gpu-jogo', Cartao: GpuJogo },
  { id: 'monitor-hz', Cartao: MonitorHz },
  { id: 'sentinela', Cartao: Sentinela, largo: true },
];

export function Ferramentas({ anchor }) {
  useEffect(() => showAnchor(anchor), [anchor]);
  return html`<div class="tools-grid">
    ${CARTOES.map(({ id, Cartao, largo }) => html`<div key=${id} class=${largo ? 'tool-wide' : 'tool'}>
      <${Cartao} id=${id} />
    </div>`)}
  </div>`;
}
