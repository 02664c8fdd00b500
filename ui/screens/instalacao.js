// Whether this copy of Zantor may start its administrator copies, asked once for the page: the
// folder of Zantor.exe and, when it may not, the sentence that says why and what to do, the same
// one a feature that needs such a copy answers after a click. The screens with administrator
// features show it before the click, as information, beside what still works.
import { html, useEffect, useState } from '../lib/preact.js';
import { invoke } from '../lib/api.js';
import { Banner } from '../lib/ui.js';

let pedido = null;
function perguntar() {
  if (!pedido) {
    // A failed question is asked again by the next screen that needs it.
    pedido = invoke('instalacao_estado').catch(() => {
      pedido = null;
      return null;
    });
  }
  return pedido;
}

// null until the answer comes (or when it could not be had); then {pasta, instalado, frase}.
export function useInstalacao() {
  const [estado, setEstado] = useState(null);
  useEffect(() => {
    let vivo = true;
    perguntar().then((v) => { if (vivo) setEstado(v); });
    return () => { vivo = false; };
  }, []);
  return estado;
}

// The notice, when this copy cannot start them; `children` says what it means on this screen.
export function AvisoInstalacao({ estado, children }) {
  if (!estado || !estado.frase) return null;
  const titulo = estado.instalado ? 'As funções de administrador não estão disponíveis'
    : 'Esta cópia do Zantor não está instalada';
  return html`<div class="aviso-instalacao" data-testid="aviso-instalacao">
    <${Banner} tone="info" title=${titulo}>
      <p data-testid="instalacao-frase">${estado.frase}</p>
      ${children && html`<p class="dim small">${children}</p>`}
    </${Banner}>
  </div>`;
}

// "na pasta do Zantor (C:\Program Files\Zantor)", or without the folder when it is not known.
export const naPastaDoZantor = (estado) => (estado && estado.pasta ? `na pasta do Zantor (${estado.pasta})`
  : 'na pasta do Zantor');
