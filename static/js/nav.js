// Highlights the navigation entry of the page being shown and names the tab
// after the page's heading. Sub-routes (/files/..., /system/logs/...) belong
// to the entry whose path they start with.
function activeLink(links, path) {
  let best = null;
  for (const link of links) {
    const target = new URL(link.href, location.href).pathname;
    const matches = target === '/' ? path === '/' : path === target || path.startsWith(`${target}/`);
    if (matches && (!best || target.length > best.target.length)) best = { link, target };
  }
  return best?.link ?? null;
}

function init() {
  const links = [...document.querySelectorAll('.mainnav a')];
  const active = activeLink(links, location.pathname);
  if (active) {
    active.classList.add('active');
    active.setAttribute('aria-current', 'page');
  }
  const heading = document.querySelector('main h1');
  const title = heading?.textContent.trim();
  if (title) document.title = `${title} · adbdeck`;
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
else init();
