// The page's first script, and all of it that runs before the window's first paint: index.html
// already draws the shell, and the shell's scripts (ui/app.js) are fetched and run once that has
// been painted, so their compiling never holds the first paint up. A hidden window (started in
// the tray) paints nothing: they run at once.
const comecar = () => import('./app.js');
if (document.visibilityState === 'hidden') comecar();
else requestAnimationFrame(() => setTimeout(comecar, 0));
