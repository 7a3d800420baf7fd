# Type stubs of the compiled core of the abic package.
from typing import Any, Optional

import numpy as np
import numpy.typing as npt

__version__: str

class AbicError(ValueError): ...

def encode_array(image: npt.NDArray[Any], grey: Optional[bool] = None) -> bytes: ...
def decode_array(data: Any, width: int, height: int, grey: bool = False) -> npt.NDArray[np.uint8]: ...
