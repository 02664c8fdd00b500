// The live view's interval: one setting, kept by the program (it is in force at the next start
// too). The monitor and the settings show it and change it through the same choice, so both
// always say the same.
import { html, useState, useEffect } from '../lib/preact.js';
import { invoke } from '../lib/api.js';
import { Radios, toast } from '../lib/ui.js';
import { number } from '../lib/format.js';

const INTERVALOS = [500, 1000, 2000, 5000, 10000];

export const segundos = (ms) => (ms < 1000 ? `${ms} ms` : `${number(ms / 1000, 1, 0)} s`);

let atual = null;
const ouvintes = new Set();
function anunciar(ms) {
  if (!Number.isInteger(ms) || ms === atual) return;
  atual = ms;
  for (const fn of ouvintes) fn(ms);
}

// The interval in force (null until the program answers).
export function useIntervalo() {
  const [ms, setMs] = useState(atual);
  useEffect(() => {
    ouvintes.add(setMs);
    // An answer that came between the first drawing and now was announced to the others only.
    if (atual !== null) setMs(atual);
    invoke('get_poll_interval').then(anunciar, () => {});
    return () => ouvintes.delete(setMs);
  }, []);
  return ms;
}

export function EscolhaIntervalo({ rotulo }) {
  const ms = useIntervalo();
  const [ocupado, setOcupado] = useState(false);
  const mudar = async (v) => {
    setOcupado(true);
    try {
      const emVigor = await invoke('set_poll_interval', { ms: v });
      anunciar(emVigor);
      toast('ok', `Monitor ao vivo: uma leitura a cada ${segundos(emVigor)}.`);
    } catch (e) {
      toast('erro', String(e));
      // What is in force now, whatever happened to the file.
      invoke('get_poll_interval').then(anunciar, () => {});
    } finally {
      setOcupado(false);
    }
  };
  return html`<${Radios} label=${rotulo} value=${ms} busy=${ocupado} disabled=${ms === null}
    options=${INTERVALOS.map((v) => ({ value: v, text: segundos(v) }))} onChange=${mudar} />`;
}
