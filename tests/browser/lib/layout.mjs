// Layout checks shared by the page tests.

/**
 * Elements that stick out of the viewport on the right (and so make the
 * page scroll sideways), as "tag#id.class (left..right)". An element inside
 * a scroll box or a clipping box that itself fits is fine: it scrolls
 * there. Hidden and 1-pixel (screen-reader-only) elements are left out.
 */
export async function wideElements(page) {
  return page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const found = [];
    // Inside a scroll box or clipping box that itself fits: it scrolls or
    // is cut there, not the page.
    const clipped = (node) => {
      for (let up = node.parentElement; up && up !== document.body; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (style.overflowX === 'visible' && style.clip === 'auto' && style.clipPath === 'none') continue;
        const box = up.getBoundingClientRect();
        if (box.right <= width + 1) return true;
      }
      return false;
    };
    for (const node of document.body.querySelectorAll('*')) {
      const box = node.getBoundingClientRect();
      if (box.width <= 1 || box.height <= 1) continue;
      // Only the right side can make a page scroll sideways (a skip link
      // parked far left cannot).
      if (box.right <= width + 1) continue;
      if (clipped(node)) continue;
      const id = node.id ? `#${node.id}` : '';
      const cls = typeof node.className === 'string' && node.className ? `.${node.className.trim().split(/\s+/).join('.')}` : '';
      found.push(`${node.tagName.toLowerCase()}${id}${cls} (${Math.round(box.left)}..${Math.round(box.right)})`);
    }
    if (document.documentElement.scrollWidth > width) found.push(`document ${document.documentElement.scrollWidth} px wide in ${width}`);
    return found;
  });
}

/** Records long tasks (over 50 ms) from the page's start; read with longTasks(page). */
export function recordLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) window.__longTasks.push(Math.round(entry.duration));
  }).observe({ type: 'longtask', buffered: true });
}

export const longTasks = (page) => page.evaluate(() => window.__longTasks.splice(0));

export const VIEWPORTS = [
  { name: 'desktop', width: 1440, height: 900 },
  { name: 'phone', width: 390, height: 844 },
];
