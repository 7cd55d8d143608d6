import { Spinner } from '../components/spinner.jsx';

export function LoadingScreen() {
  return (
    <div className="auth-loading-wrap">
      <Spinner size={28} />
    </div>
  );
}
