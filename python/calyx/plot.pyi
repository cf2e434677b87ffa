# Type stubs of calyx.plot.
from matplotlib.axes import Axes

from . import Annotation, Spectrum

ION_COLORS: dict[str, str]
UNMATCHED_COLOR: str
PEAK_COLOR: str
AXIS_COLOR: str

def ion_label(mzpaf: str) -> str: ...
def spectrum(ax: Axes, spectrum: Spectrum, annotation: Annotation | None = None) -> Axes: ...
def mirror(ax: Axes, top: Spectrum, bottom: Spectrum, *, top_annotation: Annotation | None = None,
           bottom_annotation: Annotation | None = None) -> Axes: ...
