// The one dialog of every page: a title, a text, optionally a text field or
// a body of its own, and the buttons in one order everywhere (Cancel first,
// the action last, at the right). Built afresh for each question and
// removed once answered, so no page keeps dialog markup of its own.
//
//   const sure = await openDialog({ title: 'Delete', text: '…', confirm: 'Delete', danger: true });
//   const name = await openDialog({ title: 'Rename', field: { label: 'New name', value: old }, confirm: 'Rename' });
//
// Resolves to null when cancelled (Cancel, Escape), else to the field's
// value, or true when there is no field.
import { el } from './dom.js';

export function openDialog({ title, text = '', field = null, body = null, confirm = 'OK', cancel = 'Cancel', danger = false }) {
  return new Promise((resolve) => {
    const dialog = el('dialog', 'dialog');
    dialog.setAttribute('aria-labelledby', 'dialog-title');
    const form = el('form');
    form.method = 'dialog';
    const heading = el('h2', null, title);
    heading.id = 'dialog-title';
    form.append(heading);
    if (text) {
      const p = el('p', 'dialog-text', text);
      p.id = 'dialog-text';
      dialog.setAttribute('aria-describedby', 'dialog-text');
      form.append(p);
    }
    let input = null;
    if (field) {
      const wrap = el('p', 'dialog-field');
      const label = el('label', null, field.label);
      label.htmlFor = 'dialog-input';
      input = el('input');
      Object.assign(input, { id: 'dialog-input', type: 'text', value: field.value ?? '', required: true, autocomplete: 'off', spellcheck: false });
      wrap.append(label, input);
      form.append(wrap);
    }
    if (body) {
      const holder = el('div', 'dialog-body');
      holder.id = 'dialog-body';
      holder.append(body);
      form.append(holder);
    }
    const actions = el('p', 'actions dialog-actions');
    const no = cancel ? el('button', 'btn', cancel) : null;
    if (no) {
      Object.assign(no, { type: 'submit', value: 'cancel', id: 'dialog-cancel', formNoValidate: true });
      actions.append(no);
    }
    const yes = el('button', `btn ${danger ? 'btn-danger' : 'btn-primary'}`, confirm);
    Object.assign(yes, { type: 'submit', value: 'ok', id: 'dialog-ok' });
    actions.append(yes);
    form.append(actions);
    dialog.append(form);
    document.body.append(dialog);
    const opener = document.activeElement;
    dialog.addEventListener('close', () => {
      const ok = dialog.returnValue === 'ok';
      const value = input ? input.value : true;
      dialog.remove();
      if (opener instanceof HTMLElement && opener.isConnected) opener.focus();
      resolve(ok ? value : null);
    }, { once: true });
    dialog.showModal();
    // A change to the device is never one Enter away: focus goes to the
    // field when there is one, else to Cancel.
    if (input) input.select();
    else (no ?? yes).focus();
  });
}
