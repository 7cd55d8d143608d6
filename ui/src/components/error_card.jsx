export function ErrorCard({ text }) {
  if (!text) return null;
  return (
    <div className="status-card error">
      <p>{text}</p>
    </div>
  );
}
