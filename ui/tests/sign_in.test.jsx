import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { emit, fail, renderApp, settle, SIGNED_OUT, signedIn } from './fake_bridge.jsx';
import { errorCardText, visibleScreen } from './screens.js';

const emailField = (c) => c.querySelector('input.email-input');
const codeField = (c) => c.querySelector('.magic-link-sent input.api-key-input');
const button = (name) => screen.getByRole('button', { name });

async function type(input, value) {
  await act(async () => {
    fireEvent.change(input, { target: { value } });
  });
}

async function click(element) {
  await act(async () => {
    fireEvent.click(element);
  });
  await settle();
}

async function toCodeStep(answers = {}, address = 'ann@example.com') {
  const view = await renderApp(answers);
  await type(emailField(view.container), address);
  await click(button('Send link'));
  return view;
}

describe('sign-in step 1', () => {
  it('shows the card texts and keeps Send link disabled while the field holds only blanks', async () => {
    const { container, bridge } = await renderApp();
    expect(container.querySelector('.setup-detail').textContent)
      .toBe('Enter your email to receive a magic link. No password needed.');
    const field = emailField(container);
    expect(field.type).toBe('email');
    expect(field.className).toBe('api-key-input email-input');
    for (const [value, disabled] of [['', true], ['  \t ', true], [' a@b.c ', false]]) {
      await type(field, value);
      expect(button('Send link').disabled).toBe(disabled);
    }
    await type(field, '   ');
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(bridge.callsOf('login')).toHaveLength(0);
  });

  // An e-mail field already drops surrounding ASCII blanks from its value;
  // a no-break space stays in the field and is trimmed only when sent.
  it('sends the address trimmed and shows it as typed in step 2', async () => {
    const { container, bridge } = await renderApp();
    await type(emailField(container), '\u00a0ann@example.com\u00a0');
    fireEvent.keyDown(emailField(container), { key: 'Enter' });
    await settle();
    expect(bridge.callsOf('login')).toEqual([{ cmd: 'login', args: { email: 'ann@example.com' } }]);
    expect(container.querySelector('.magic-link-title').textContent).toBe('Check your email');
    expect(container.querySelector('.magic-link-body').textContent).toBe(
      'We sent a link to \u00a0ann@example.com\u00a0. Copy the verification code from the email and paste it below.',
    );
    expect(container.querySelector('.magic-link-body strong').textContent).toBe('\u00a0ann@example.com\u00a0');
  });

  it('is busy while login is pending: spinner instead of label, field disabled, error cleared', async () => {
    const { container, bridge } = await renderApp();
    await emit(bridge, 'dictation-error', 'old failure');
    bridge.hold('login');
    await type(emailField(container), 'ann@example.com');
    await click(container.querySelector('.save-key-btn'));
    expect(errorCardText(container)).toBeNull();
    const send = container.querySelector('.save-key-btn');
    expect(send.disabled).toBe(true);
    expect(send.querySelector('.spinner')).not.toBeNull();
    expect(send.textContent).toBe('');
    expect(emailField(container).disabled).toBe(true);
    await act(async () => bridge.pending('login')[0].reject('Login failed: 500 Internal Server Error'));
    await settle();
    expect(errorCardText(container)).toBe('Login failed: 500 Internal Server Error');
    expect(emailField(container).disabled).toBe(false);
    expect(button('Send link').disabled).toBe(false);
    expect(container.querySelector('.magic-link-sent')).toBeNull();
  });

  it('"Use your own Groq API key instead" leads to the own-key screen without a stored key', async () => {
    const { container } = await renderApp();
    await click(button('Use your own Groq API key instead'));
    expect(visibleScreen(container)).toBe('own-key');
    await click(button('Back to sign in'));
    expect(visibleScreen(container)).toBe('sign-in');
  });
});

describe('sign-in step 2', () => {
  it('verifies the trimmed code and shows the main screen', async () => {
    const { container, bridge } = await toCodeStep({ verify_token: signedIn('ann@example.com', 'tok-9') });
    const field = codeField(container);
    expect(field.type).toBe('text');
    expect(field.placeholder).toBe('Paste verification code');
    await type(field, ' 123456 ');
    await click(button('Verify'));
    expect(bridge.callsOf('verify_token')).toEqual([{ cmd: 'verify_token', args: { token: '123456' } }]);
    expect(visibleScreen(container)).toBe('main');
    expect(container.querySelector('.settings-toggle')).not.toBeNull();
    // The token is never shown.
    expect(container.textContent).not.toContain('tok-9');
  });

  it('prefixes a verification failure and keeps step 2', async () => {
    const { container } = await toCodeStep({ verify_token: fail('Invalid or expired code') });
    await type(codeField(container), '999');
    fireEvent.keyDown(codeField(container), { key: 'Enter' });
    await settle();
    expect(errorCardText(container)).toBe('Magic link verification failed: Invalid or expired code');
    expect(codeField(container).value).toBe('999');
    expect(codeField(container).disabled).toBe(false);
  });

  // The code was accepted but the profile request right after it refused the new token.
  it('explains a verification that ends signed out, back on the e-mail step', async () => {
    const { container, bridge } = await toCodeStep({ verify_token: SIGNED_OUT });
    await emit(bridge, 'dictation-error', 'old failure');
    await type(codeField(container), '123456');
    await click(button('Verify'));
    expect(visibleScreen(container)).toBe('sign-in');
    expect(codeField(container)).toBeNull();
    expect(emailField(container).value).toBe('ann@example.com');
    expect(errorCardText(container)).toBe(
      'Magic link verification failed: The server refused the sign-in. Please try again.',
    );
    expect(container.querySelector('.settings-toggle')).toBeNull();
    // A new link clears the card as usual.
    await click(button('Send link'));
    expect(errorCardText(container)).toBeNull();
  });

  it('ignores Enter and keeps Verify disabled with a blank code', async () => {
    const { container, bridge } = await toCodeStep();
    await type(codeField(container), '   ');
    fireEvent.keyDown(codeField(container), { key: 'Enter' });
    await settle();
    expect(button('Verify').disabled).toBe(true);
    expect(bridge.callsOf('verify_token')).toHaveLength(0);
  });

  it('"Try a different email" returns to step 1 with the address kept and the code cleared', async () => {
    const { container } = await toCodeStep();
    await type(codeField(container), '42');
    await click(button('Try a different email'));
    expect(emailField(container).value).toBe('ann@example.com');
    await click(button('Send link'));
    expect(codeField(container).value).toBe('');
  });

  it('keeps the code after a sign-in, through a sign-out and a new link', async () => {
    const { container } = await toCodeStep({ verify_token: signedIn(), logout: null });
    await type(codeField(container), '777');
    await click(button('Verify'));
    await click(container.querySelector('.settings-toggle'));
    await click(button('Sign out'));
    expect(visibleScreen(container)).toBe('sign-in');
    expect(emailField(container).value).toBe('');
    await type(emailField(container), 'bob@example.com');
    await click(button('Send link'));
    expect(codeField(container).value).toBe('777');
  });
});

describe('own-key screen', () => {
  async function ownKeyScreen(answers) {
    const view = await renderApp(answers);
    await click(button('Use your own Groq API key instead'));
    return view;
  }

  it('links to the provider key page in the default browser', async () => {
    const { container } = await ownKeyScreen();
    const link = container.querySelector('.setup-detail a');
    expect(link.getAttribute('href')).toBe('https://console.groq.com/keys');
    expect(link.textContent).toBe('console.groq.com/keys');
    expect(link.target).toBe('_blank');
    expect(link.rel).toBe('noreferrer');
    expect(container.querySelector('.setup-detail').textContent).toBe('Get a free key from console.groq.com/keys');
    expect(container.querySelector('input.api-key-input').type).toBe('password');
  });

  it('sends an empty key and shows the refusal, keeping the field', async () => {
    const { container, bridge } = await ownKeyScreen({
      set_api_key: ({ key }) => (key.trim() ? null : fail('API key is empty')),
    });
    await click(button('Save'));
    expect(bridge.callsOf('set_api_key')).toEqual([{ cmd: 'set_api_key', args: { key: '' } }]);
    expect(errorCardText(container)).toBe('API key is empty');
    await type(container.querySelector('input.api-key-input'), '   ');
    await click(button('Save'));
    expect(bridge.callsOf('set_api_key')[1].args).toEqual({ key: '   ' });
    expect(container.querySelector('input.api-key-input').value).toBe('   ');
  });

  it('saves the key as typed, clears field and card, and shows the main screen', async () => {
    const { container, bridge } = await ownKeyScreen({ set_api_key: null });
    await emit(bridge, 'dictation-error', 'earlier');
    await type(container.querySelector('input.api-key-input'), ' gsk_abc ');
    fireEvent.keyDown(container.querySelector('input.api-key-input'), { key: 'Enter' });
    await settle();
    expect(bridge.callsOf('set_api_key')[0].args).toEqual({ key: ' gsk_abc ' });
    expect(visibleScreen(container)).toBe('main');
    expect(errorCardText(container)).toBeNull();
    expect(container.querySelector('.settings-toggle')).not.toBeNull();
  });

  it('sends every press of Save: there is no busy guard', async () => {
    const { bridge } = await ownKeyScreen();
    bridge.hold('set_api_key');
    await click(button('Save'));
    await click(button('Save'));
    expect(bridge.pending('set_api_key')).toHaveLength(2);
  });
});
