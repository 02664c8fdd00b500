import { h, render } from "./vendor/preact.mjs";
