import logoOnDark from "../assets/quarn-dashboard-logo-on-dark.png";
import logoOnLight from "../assets/quarn-dashboard-logo-on-light.png";
import { withCallerClasses } from "../lib/cn";
import { useIsDark } from "../lib/is-dark";

function LogoPicture({ className }: { className: string }) {
  const dark = useIsDark();
  return <img src={dark ? logoOnDark : logoOnLight} alt="quarn dashboard" draggable={false} className={className} />;
}

export function LogoImage({ className }: { className?: string }) {
  return <LogoPicture className={withCallerClasses("object-contain", className)} />;
}

/** The logo mark sized by the surrounding font size. */
export function Logo({ className }: { className?: string }) {
  return (
    <span className={withCallerClasses("inline-flex items-center", className)}>
      <LogoPicture className="object-contain size-[1.5em]" />
    </span>
  );
}
