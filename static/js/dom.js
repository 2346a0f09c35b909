// The two DOM helpers every page script uses. Text only ever enters an
// element through textContent, so device text can never become markup.

export const byId = (id) => document.getElementById(id);

/** A new element with an optional class and text. */
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text != null) node.textContent = text;
  return node;
}
