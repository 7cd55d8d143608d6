export function ErrorCard({ text }) {
  if (!text) return null;
  return (
    <div className="status-card error" role="alert">
      <p>{text}</p>
    </div>
  );
}
