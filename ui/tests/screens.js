// Which screen the page shows, read from the rendered document.
export function visibleScreen(container) {
  if (container.querySelector('.auth-loading-wrap')) return 'loading';
  if (container.querySelector('.settings-panel')) return 'settings';
  if (container.querySelector('.mic-section')) return 'main';
  const title = container.querySelector('.setup-title')?.textContent;
  if (title === 'Sign in to VelquorAI') return 'sign-in';
  if (title === 'Connect your Groq API key') return 'own-key';
  return 'none';
}

export function errorCardText(container) {
  return container.querySelector('.status-card.error p')?.textContent ?? null;
}
