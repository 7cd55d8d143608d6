import { ErrorCard } from './components/error_card.jsx';
import { Header } from './components/header.jsx';
import { SpinKeyframes } from './components/spinner.jsx';
import { LoadingScreen } from './screens/loading_screen.jsx';
import { MainScreen } from './screens/main_screen.jsx';
import { OwnKeyScreen } from './screens/own_key_screen.jsx';
import { SettingsPanel } from './screens/settings_panel.jsx';
import { SignInScreen } from './screens/sign_in_screen.jsx';
import { useAnimationPace } from './use_animation_pace.js';
import { useHotkeyCapture } from './use_hotkey_capture.js';
import { useTypingGuard } from './use_typing_guard.js';
import { useVelquor } from './use_velquor.js';

export function chooseScreen(state) {
  if (!state.authChecked) return 'loading';
  if (state.authToken === null && !state.byokMode) return 'sign-in';
  if (state.byokMode && !state.hasApiKey) return 'own-key';
  if (state.settingsOpen) return 'settings';
  return 'main';
}

const SCREENS = {
  'sign-in': SignInScreen,
  'own-key': OwnKeyScreen,
  settings: SettingsPanel,
  main: MainScreen,
};

export default function App() {
  const { state, actions } = useVelquor();
  useAnimationPace();
  // Registered first, so that its listener runs ahead of the capture's.
  useTypingGuard(state.togglePending || state.isProcessing);
  useHotkeyCapture(state.isCapturing, actions.setIsCapturing, actions.applyHotkey);

  const screen = chooseScreen(state);
  const loading = screen === 'loading';
  const settingsButtonShown = state.authToken !== null || (state.byokMode && state.hasApiKey);
  const Screen = SCREENS[screen];

  return (
    <main>
      <SpinKeyframes />
      <Header
        showSettingsButton={settingsButtonShown && !loading}
        settingsOpen={state.settingsOpen}
        onToggleSettings={actions.toggleSettings}
      />
      {loading ? <LoadingScreen /> : <Screen state={state} actions={actions} />}
      {!loading && <ErrorCard text={state.errorText} />}
    </main>
  );
}
