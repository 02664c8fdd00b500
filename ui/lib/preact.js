// The component library in one place: Preact with its hooks, and htm for templates. The build
// bundles them from node_modules with the page's own scripts.
import { h, render } from 'preact';
import { useState, useEffect, useLayoutEffect, useRef, useCallback, useMemo } from 'preact/hooks';
import htm from 'htm';

export const html = htm.bind(h);
export { h, render, useState, useEffect, useLayoutEffect, useRef, useCallback, useMemo };
