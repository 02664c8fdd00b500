// The component library in one place: Preact with its hooks, and htm for templates.
import { h, render } from '/vendor/preact.mjs';
import { useState, useEffect, useRef, useCallback, useMemo } from '/vendor/hooks.mjs';
import htm from '/vendor/htm.mjs';

export const html = htm.bind(h);
export { h, render, useState, useEffect, useRef, useCallback, useMemo };
