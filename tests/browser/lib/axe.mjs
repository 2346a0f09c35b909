// Runs axe-core's accessibility rules in a page and returns what it found,
// the experimental ones included (a control's name must hold its visible
// words; a scrolling box must be reachable by keyboard).
//
//   const violations = await axeViolations(page);
//   assert.deepEqual(violations, []);
//
// The engine's source is evaluated through the browser's debugging
// protocol, which the page's content security policy does not govern, so
// the page keeps its strict policy while being checked.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
let source;
try {
  source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
} catch (err) {
  throw new Error(
    'axe-core is not installed in tests/browser/node_modules. ' +
      `Run scripts/install-deps.sh (or \`npm ci\` in tests/browser) first.\n(${err.message})`,
  );
}

/** One line per violation and element: "rule: target (summary)". */
export async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(source);
  const found = await page.evaluate(async () => {
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice', 'experimental'] },
      resultTypes: ['violations'],
    });
    return result.violations.flatMap((v) =>
      v.nodes.map((n) => `${v.id}: ${n.target.join(' ')} (${n.failureSummary?.split('\n').slice(1).join(' ').trim()})`));
  });
  return found;
}
