// The project list; built out by the home page.
export function component() {
  return <main className="flex-1" data-page="home" />;
}
