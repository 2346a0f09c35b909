// Highlights the navigation entry of the page being shown, names the tab
// after the page's heading, and on narrow screens folds the navigation
// behind a menu button (without this script it wraps instead). Sub-routes
// (/files/..., /system/logs/...) belong to the entry whose path they start
// with. Every page also watches for the device going away (presence.js).
import { watchPresence } from './presence.js';

function activeLink(links, path) {
  let best = null;
  for (const link of links) {
    const target = new URL(link.href, location.href).pathname;
    const matches = target === '/' ? path === '/' : path === target || path.startsWith(`${target}/`);
    if (matches && (!best || target.length > best.target.length)) best = { link, target };
  }
  return best?.link ?? null;
}

function foldNavigation(active) {
  const button = document.getElementById('nav-toggle');
  const sidebar = document.querySelector('.sidebar');
  if (!button || !sidebar) return;
  sidebar.classList.add('foldable');
  button.hidden = false;
  if (active) button.querySelector('span').textContent = `Menu: ${active.textContent.trim()}`;
  const setOpen = (open) => {
    sidebar.classList.toggle('is-open', open);
    button.setAttribute('aria-expanded', String(open));
  };
  button.addEventListener('click', () => setOpen(!sidebar.classList.contains('is-open')));
  sidebar.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && sidebar.classList.contains('is-open')) {
      setOpen(false);
      button.focus();
    }
  });
}

function init() {
  const links = [...document.querySelectorAll('.mainnav a')];
  const active = activeLink(links, location.pathname);
  if (active) {
    active.classList.add('active');
    active.setAttribute('aria-current', 'page');
  }
  foldNavigation(active);
  const heading = document.querySelector('main h1');
  const title = heading?.textContent.trim();
  if (title) document.title = `${title} · adbdeck`;
  // The failure page waits for the device itself; the lock page has none.
  // The fleet page (also the picker when no device is chosen) watches every
  // device itself; one device's presence means nothing there.
  const watchesOneDevice = !document.getElementById('device-waiting') &&
    !document.querySelector('.lock-card') && !document.getElementById('device-cards');
  if (watchesOneDevice) watchPresence();
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
